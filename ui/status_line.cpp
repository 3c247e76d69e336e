/*
 * Cuts each message to the line's width at that moment and remembers the notice it reports, so a
 * later withdrawal clears only that notice's text.
 */
#include "ui/status_line.h"

#include <QPalette>

StatusLine::StatusLine(const QString &tip, QWidget *parent)
    : QLabel(parent)
    , m_tip(tip)
{
    setToolTip(tip);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette readable = palette();
    readable.setColor(QPalette::Disabled, QPalette::WindowText,
                      readable.color(QPalette::Active, QPalette::WindowText));
    setPalette(readable);
}

void StatusLine::say(const QString &text, Notice notice)
{
    m_notice = notice;
    const QString shown = fontMetrics().elidedText(text, Qt::ElideMiddle, contentsRect().width());
    setText(shown);
    setToolTip(shown == text ? m_tip : text);
}

void StatusLine::withdraw(Notice notice)
{
    // A text said without a notice cannot be withdrawn; it stays until the next say().
    if (m_notice == notice && notice != Notice::None)
        say({});
}
