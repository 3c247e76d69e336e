/*
 * Puts a read-only, fixed-width text view above a Close button and sizes the dialog by that view's
 * font; setDetails replaces the text at any later time.
 */
#include "ui/failure_details_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

FailureDetailsDialog::FailureDetailsDialog(QWidget *parent)
    : QDialog(parent)
    , m_view(new QPlainTextEdit(this))
{
    setObjectName(u"FailureDetailsDialog"_s);
    setWindowTitle(u"What went wrong - Cantorel"_s);
    m_view->setObjectName(u"FailureDetails"_s);
    m_view->setReadOnly(true);
    // Read-only views select with the mouse only; the keyboard should select and copy too.
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Encoders align their messages in columns.
    m_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    layout->addWidget(buttons);
    // Measured after the fixed font is set, so the dialog is about 80 characters wide and 20 lines
    // high, margins and button included.
    const QFontMetrics metrics = m_view->fontMetrics();
    resize(metrics.horizontalAdvance(u'x') * 80, metrics.height() * 20);
}

void FailureDetailsDialog::setDetails(const QString &text)
{
    m_view->setPlainText(text);
}
