#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "ui/run_notifier.h"

// What the window tests share: a control looked up by its name, a notifier that keeps what it was
// asked to say, and an answer to a question the window asks.

/// The control named `name` among the children of `parent`. A missing one ends the test: the
/// design names every control, so no check could go on without it.
template<typename T>
T *control(const QObject &parent, const char *name)
{
    T *found = parent.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

/// Keeps what the window asked to be said, instead of saying it on the desktop.
class FakeNotifier : public RunNotifier
{
public:
    explicit FakeNotifier(QStringList &said)
        : m_said(said)
    {
    }
    void notify(const QString &text) override { m_said.append(text); }

private:
    QStringList &m_said;
};

/// Answers the question that `window` shows with the button captioned `answer`, as soon as it
/// shows.
inline void answerQuestion(QWidget *window, const QString &answer)
{
    auto *poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [window, poll, answer] {
        for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
            if (!box->isVisible())
                continue;
            for (QAbstractButton *button : box->buttons()) {
                if (button->text().remove(u'&') == answer) {
                    poll->deleteLater();
                    button->click();
                    return;
                }
            }
        }
    });
    poll->start(10);
}
