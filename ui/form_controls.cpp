/*
 * Creates widgets with parent, object name and tooltip set in one call, by way of the named
 * template, and ties a caption to its check box with captionOf.
 */
#include "ui/form_controls.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/clickable_label.h"
#include "ui/window_design.h"

namespace FormControls {

QCheckBox *checkBox(QWidget *parent, const QString &name, const QString &tip)
{
    return named(new QCheckBox(parent), name, tip);
}

QLineEdit *textBox(QWidget *parent, const QString &name, const QString &text, const QString &tip)
{
    return named(new QLineEdit(text, parent), name, tip);
}

QLabel *label(QWidget *parent, const QString &name, const QString &text, const QString &tip)
{
    return named(new QLabel(text, parent), name, tip);
}

ClickableLabel *captionLabel(QWidget *parent, const QString &name, const QString &text,
                             const QString &tip)
{
    return named(new ClickableLabel(text, parent), name, tip);
}

QPushButton *button(QWidget *parent, const QString &name, const QString &text, const QString &tip)
{
    auto *push = named(new QPushButton(text, parent), name, tip);
    // Return on a focused button presses it, as Space does; outside a dialog Qt leaves it off.
    push->setAutoDefault(true);
    return push;
}

void captionOf(QCheckBox *box, ClickableLabel *caption)
{
    caption->setBuddy(box);
    // The box is made without text of its own, so a screen reader needs the name from the caption.
    box->setAccessibleName(WindowDesign::shownText(caption->text()));
    // With box as the context object the connection ends when the box is deleted. A checked or
    // partly checked box becomes unchecked, an unchecked one checked.
    QObject::connect(caption, &ClickableLabel::clicked, box,
                     [box] { box->setChecked(box->checkState() == Qt::Unchecked); });
}

} // namespace FormControls
