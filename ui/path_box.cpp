/*
 * Swaps the tooltip between the fixed tip and the full text as the text or the box's size changes,
 * by measuring the text against the room inside the frame.
 */
#include "ui/path_box.h"

#include <QStyle>
#include <QStyleOptionFrame>

PathBox::PathBox(const QString &tip, QWidget *parent)
    : QLineEdit(parent)
    , m_tip(tip)
{
    setReadOnly(true);
    setToolTip(m_tip);
    connect(this, &QLineEdit::textChanged, this, &PathBox::updateTip);
}

bool PathBox::isCut() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    // A line edit keeps a couple of pixels beside the text for its cursor.
    const int room = contents.width() - margins.left() - margins.right() - 4;
    // Text exactly as wide as the room still counts as whole.
    return fontMetrics().horizontalAdvance(text()) > room;
}

void PathBox::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    updateTip();
}

void PathBox::updateTip()
{
    setToolTip(isCut() ? text() : m_tip);
}
