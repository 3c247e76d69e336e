#include "process/finished_window_closer.h"

#include "process/posix/posix_command_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "tests/helpers/helper_record.h"
#include "tests/process/fake_process_windows.h"
#include "tests/process/runner_test_support.h"

using namespace runner_test;

// The passes that look at the program's window, mostly through the runner that makes them.
class TestFinishedWindowCloser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void finishedCaptionGetsCloseRequest_data();
    void finishedCaptionGetsCloseRequest();
    void windowFoundLateIsKept();
    void eachProgramGetsItsOwnWindow();
    void stalledXServerDelaysNothing_data();
    void stalledXServerDelaysNothing();

private:
    QTemporaryDir m_dir;
};

void TestFinishedWindowCloser::initTestCase()
{
    qRegisterMetaType<ProcessResult>();
    QVERIFY(m_dir.isValid());
}

void TestFinishedWindowCloser::finishedCaptionGetsCloseRequest_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("closes");
    QTest::newRow("upper case") << QStringLiteral("FINISHED") << true;
    QTest::newRow("word, dash and name") << QStringLiteral("Finished - helper") << true;
    QTest::newRow("lower case alone") << QStringLiteral("finished") << true;
    QTest::newRow("word not at the start") << QStringLiteral("Not finished") << false;
    QTest::newRow("blank before the word") << QStringLiteral(" FINISHED") << false;
    QTest::newRow("no caption") << QString() << false;
}

void TestFinishedWindowCloser::finishedCaptionGetsCloseRequest()
{
    QFETCH(QString, caption);
    QFETCH(bool, closes);
    auto windows = std::make_shared<FakeProcessWindows>();
    windows->m_caption = caption;
    PosixCommandRunner runner(windows);

    // The fake's close request ends the program; one that is never asked runs out its sleep.
    const QByteArray sleep = closes ? "20000" : "300";
    const auto result = runToEnd(runner, {helper(), "--sleep", sleep});
    QVERIFY(result);
    QVERIFY(windows->m_captionReads >= 1);
    if (closes) {
        QVERIFY(result->closeRequests >= 1);
        QCOMPARE(result->signal, SIGTERM);
    } else {
        QCOMPARE(result->closeRequests, 0);
        QCOMPARE(result->code, 0);
    }
    QCOMPARE(windows->m_closeRequests, result->closeRequests);
}

void TestFinishedWindowCloser::windowFoundLateIsKept()
{
    auto windows = std::make_shared<FakeProcessWindows>();
    windows->m_searchesBeforeFound = 2;
    windows->m_caption = QStringLiteral("Working");
    PosixCommandRunner runner(windows);
    const auto result = runToEnd(runner, {helper(), "--sleep", "600"});
    QVERIFY(result);
    // One search per pass until the third finds the window; none after that.
    QCOMPARE(windows->m_findCalls, std::min(result->passes, 3));
    QCOMPARE(windows->m_captionReads, std::max(result->passes - 2, 0));
}

void TestFinishedWindowCloser::eachProgramGetsItsOwnWindow()
{
    auto windows = std::make_shared<FakeProcessWindows>();
    windows->m_caption = QStringLiteral("Finished");
    windows->m_closeEndsProgram = false; // no program stands behind these numbers
    FinishedWindowCloser closer(windows);

    closer.programStarted(100);
    QVERIFY(closer.look());
    QVERIFY(closer.look()); // asked again for as long as the window stays
    QCOMPARE(windows->m_findCalls, 1);
    closer.programEnded();
    // The last program's window must never be closed for the next one.
    closer.programStarted(200);
    QVERIFY(closer.look());
    QCOMPARE(windows->m_findCalls, 2);
    QCOMPARE(windows->m_starts, 2);
    QCOMPARE(windows->m_closeRequests, 3);
}

void TestFinishedWindowCloser::stalledXServerDelaysNothing_data()
{
    QTest::addColumn<bool>("connectedFirst");
    QTest::newRow("stalled after a window was closed") << true;
    QTest::newRow("stalled before the first connection") << false;
}

void TestFinishedWindowCloser::stalledXServerDelaysNothing()
{
    // A stopped X server answers nothing, as one at the far end of a dead forwarded session.
    QFETCH(bool, connectedFirst);
    PrivateXServer server;
    if (server.display().isEmpty())
        QSKIP("Xvfb could not be started here, so there is no X server to stall");
    const ScopedDisplay display(server.display());
    PosixCommandRunner runner; // the platform's own window search, on the private server
    if (connectedFirst) {
        // A window that the runner closes shows that its search has reached the server.
        const auto closed = runToEnd(runner, {helper(), "--window", "Finished - first",
                                              "--wait-close", QByteArray::number(hangGuard)});
        QVERIFY(closed);
        QCOMPARE(closed->exitCode, 0);
        QVERIFY(closed->closeRequests >= 1);
    }
    server.stop();

    // While it stays stopped, one program's end is seen and the next is ended on request.
    const auto ended = runToEnd(runner, {helper(), "--sleep", "200", "--exit", "3"});
    QVERIFY(ended);
    QCOMPARE(ended->exitCode, 3);
    QSignalSpy spy(&runner, &CommandRunner::finished);
    runner.start({helper(), "--sleep", "60000"});
    runner.terminate();
    QVERIFY(spy.wait(hangGuard));
    QCOMPARE(spy.at(0).at(0).value<ProcessResult>().signal, SIGTERM);
}

QTEST_GUILESS_MAIN(TestFinishedWindowCloser)
#include "tst_finished_window_closer.moc"
