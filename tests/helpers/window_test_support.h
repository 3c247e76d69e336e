#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "ui/run_notifier.h"

// What the window tests share: a control looked up by its name, a notifier that keeps what it was
// asked to say, an answer to a question the window asks, and the answers to the one asked on
// closing during a run.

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

/// The rows of a test that closes the window during a run of two files, one encoder at a time:
/// each answer to the close question, whether the window then closes, and how many of the two
/// files were encoded. The window and its run controller answer alike.
inline void addCloseDuringRunRows()
{
    using namespace Qt::StringLiterals;
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("encoded");
    QTest::newRow("after the running files") << u"Yes"_s << true << 1;
    QTest::newRow("stop now") << u"Stop now"_s << true << 0;
    QTest::newRow("keep running") << u"Keep running"_s << false << 2;
}
