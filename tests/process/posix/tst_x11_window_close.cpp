#include "process/posix/posix_command_runner.h"

#include <cstdlib>
#include <memory>

#include <QSignalSpy>
#include <QTest>

#include "process/posix/x11_process_windows.h"
#include "tests/process/fake_process_windows.h"
#include "tests/process/runner_test_support.h"

using namespace runner_test;

class TestX11WindowClose : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void closeRequestFollowsCaption_data();
    void closeRequestFollowsCaption();
    void ownedAndUnmappedWindowsAreLeftAlone_data();
    void ownedAndUnmappedWindowsAreLeftAlone();
    void captionIsCutAndVanishedWindowIsHarmless();
};

void TestX11WindowClose::initTestCase()
{
    qRegisterMetaType<ProcessResult>();
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        QSKIP("needs an X server; run under xvfb-run");
    QVERIFY2(createX11ProcessWindows(qgetenv("DISPLAY")) != nullptr,
             "DISPLAY is set but cannot be reached");
}

void TestX11WindowClose::closeRequestFollowsCaption_data()
{
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<bool>("closes");
    QTest::newRow("word, dash and name") << QByteArrayLiteral("Finished - helper") << true;
    QTest::newRow("lower case alone") << QByteArrayLiteral("finished") << true;
    QTest::newRow("word not at the start") << QByteArrayLiteral("Not finished") << false;
}

void TestX11WindowClose::closeRequestFollowsCaption()
{
    QFETCH(QByteArray, title);
    QFETCH(bool, closes);
    // The window starts with a neutral caption, as an encoder's console would, and is renamed
    // while the runner is already polling. Unasked, the helper gives up after a while with 4.
    PosixCommandRunner runner;
    QSignalSpy spy(&runner, &CommandRunner::finished);
    runner.start({helper(), "--window", "Encoding", "--title-after", "300", title, "--wait-close",
                  closes ? "20000" : "1000"});
    QVERIFY(spy.wait(hangGuard));
    const auto result = spy.at(0).at(0).value<ProcessResult>();
    if (closes) {
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.closeRequests >= 1);
    } else {
        QCOMPARE(result.exitCode, 4);
        QCOMPARE(result.closeRequests, 0);
    }
}

void TestX11WindowClose::ownedAndUnmappedWindowsAreLeftAlone_data()
{
    QTest::addColumn<QByteArray>("decoy");
    QTest::newRow("unmapped leader window") << QByteArrayLiteral("unmapped");
    QTest::newRow("dialog of the program") << QByteArrayLiteral("transient");
}

void TestX11WindowClose::ownedAndUnmappedWindowsAreLeftAlone()
{
    QFETCH(QByteArray, decoy);
    // Above the program's own window stands another of its windows whose caption already says
    // "Finished". The search must pass it by and find the real window, which is closed once its
    // caption says so; a close request sent to the decoy ends the helper with 7.
    PosixCommandRunner runner;
    QSignalSpy spy(&runner, &CommandRunner::finished);
    runner.start({helper(), "--decoy", decoy, "--window", "Encoding", "--title-after", "300",
                  "Finished - helper", "--wait-close", "20000"});
    QVERIFY(spy.wait(hangGuard));
    const auto result = spy.at(0).at(0).value<ProcessResult>();
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.closeRequests >= 1);
}

void TestX11WindowClose::captionIsCutAndVanishedWindowIsHarmless()
{
    // Non-Latin-1 text shows whether the UTF-8 name is the one read.
    const QString title = QStringLiteral("Fertig \u2713 ").repeated(30);
    QVERIFY(title.size() > 255);

    auto started = std::make_shared<FakeProcessWindows>();
    started->m_searchesBeforeFound = 1 << 30; // the runner itself must not find or close it
    PosixCommandRunner runner(started);
    QSignalSpy spy(&runner, &CommandRunner::finished);
    runner.start({helper(), "--window", title.toUtf8(), "--wait-close", "20000"});
    QVERIFY(started->m_startedPid > 0);

    const auto windows = createX11ProcessWindows(qgetenv("DISPLAY"));
    QVERIFY(windows);
    ProcessWindows::WindowId window = ProcessWindows::noWindow;
    QTRY_VERIFY_WITH_TIMEOUT((window = windows->findWindow(started->m_startedPid))
                                 != ProcessWindows::noWindow,
                             hangGuard);
    QCOMPARE(windows->caption(window), title.left(255));

    windows->requestClose(window);
    QVERIFY(spy.wait(hangGuard));
    QCOMPARE(spy.at(0).at(0).value<ProcessResult>().exitCode, 0);

    QTRY_COMPARE_WITH_TIMEOUT(windows->caption(window), QString(), hangGuard);
    QCOMPARE(windows->findWindow(started->m_startedPid), ProcessWindows::noWindow);
    windows->requestClose(window); // must neither crash nor leave the connection broken
    QCOMPARE(windows->caption(window), QString());
}

QTEST_GUILESS_MAIN(TestX11WindowClose)
#include "tst_x11_window_close.moc"
