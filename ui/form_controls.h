#pragma once

#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class ClickableLabel;

/// The window's controls as its design makes them: each with the object name the design gives
/// it, so that lookups, accessibility tools, tests and screenshots find it, and its tooltip.
namespace FormControls {

/// `widget` named `name`, with `tip` as its tooltip unless that is empty.
template<typename Widget>
Widget *named(Widget *widget, const QString &name, const QString &tip = {})
{
    widget->setObjectName(name);
    if (!tip.isEmpty())
        widget->setToolTip(tip);
    return widget;
}

QCheckBox *checkBox(QWidget *parent, const QString &name, const QString &tip);
QLineEdit *textBox(QWidget *parent, const QString &name, const QString &text, const QString &tip);
QLabel *label(QWidget *parent, const QString &name, const QString &text, const QString &tip = {});
/// A caption beside a check box: a click on it toggles the box (see captionOf).
ClickableLabel *captionLabel(QWidget *parent, const QString &name, const QString &text,
                             const QString &tip);
/// A push button that Return presses when it has the focus, as Space does.
QPushButton *button(QWidget *parent, const QString &name, const QString &text, const QString &tip);
/// Makes `caption` the caption of `box`: its mnemonic and a click on it toggle the box, and a
/// screen reader names the box by it.
void captionOf(QCheckBox *box, ClickableLabel *caption);

} // namespace FormControls
