/*
 * Turns a left press and a release inside the label into one clicked signal: the press sets
 * m_pressed, the release clears it and tests the position.
 */
#include "ui/clickable_label.h"

#include <QMouseEvent>

ClickableLabel::ClickableLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
}

void ClickableLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    const bool wasPressed = m_pressed;
    // Cleared before the signal, so a slot finds the label ready for the next click.
    m_pressed = false;
    event->accept();
    // Like a button: releasing outside the label takes the click back.
    if (wasPressed && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}
