/*
 * Runs the test helper and small shell scripts through PosixCommandRunner and checks the
 * ProcessResult that its finished signal carries: exit codes, deaths by signal, failed starts and
 * the number of passes. Tests that need only the end go through runToEnd(), which sets up a spy,
 * starts the program and accepts exactly one finished. Those that look at the state between
 * start() and the end keep a QSignalSpy of their own. A FakeProcessWindows takes the place of the
 * window search where a test counts the calls the runner makes to it. The tests share one
 * temporary directory, so each uses file names of its own.
 */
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
using namespace Qt::StringLiterals;

// Through the runner that uses it: the runner as a whole: what a start reports and how starts
// follow one another.
class TestPosixCommandRunner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void exitCode_data();
    void exitCode();
    void deathBySignal_data();
    void deathBySignal();
    void startFailure_data();
    void startFailure();
    void programThatExitsAtOnceCostsOnePass();
    void startHandsTheProgramToTheWindowSearchAtOnce();
    void severalRunnersAtOnce();
    void inheritedDescriptorsReachTheProgramAlone();

private:
    QTemporaryDir m_dir;
};

void TestPosixCommandRunner::initTestCase()
{
    // The spies keep the signal's argument as a QVariant, from which value<ProcessResult>() takes
    // it back, so the type must be known to Qt's meta-type system. A failure in this slot keeps
    // the tests after it from running.
    qRegisterMetaType<ProcessResult>();
    QVERIFY(m_dir.isValid());
}

void TestPosixCommandRunner::exitCode_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::newRow("success") << 0;
    QTest::newRow("failure") << 3;
    // An exit status holds eight bits, so 255 is the largest value a program can hand back.
    QTest::newRow("highest code") << 255;
}

void TestPosixCommandRunner::exitCode()
{
    QFETCH(int, exitCode);
    PosixCommandRunner runner;
    const auto result = runToEnd(runner, {helper(), "--exit", QByteArray::number(exitCode)});
    QVERIFY(result);
    // After a normal end both fields hold the same number; they part after a death by signal,
    // where exitCode is -1.
    QCOMPARE(result->code, exitCode);
    QCOMPARE(result->exitCode, exitCode);
    QCOMPARE(result->signal, 0);
    QCOMPARE(result->startError, 0);
    QCOMPARE(result->succeeded(), exitCode == 0);
    // Even the quickest program takes one pass to be seen ending; 0 is kept for a start that
    // failed.
    QVERIFY(result->passes >= 1);
    QVERIFY(!runner.isRunning());
}

void TestPosixCommandRunner::deathBySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("killed") << SIGKILL;
    QTest::newRow("terminated") << SIGTERM;
    QTest::newRow("user signal") << SIGUSR1;
}

void TestPosixCommandRunner::deathBySignal()
{
    QFETCH(int, signal);
    PosixCommandRunner runner;
    // The helper is told an exit code as well, so a result that mixed up the two kinds of end
    // would show 7 somewhere.
    const auto result =
        runToEnd(runner, {helper(), "--exit", "7", "--signal", QByteArray::number(signal)});
    QVERIFY(result);
    // The shell's convention: SIGKILL is 9 and gives 137, SIGTERM is 15 and gives 143.
    QCOMPARE(result->code, 128 + signal);
    QCOMPARE(result->signal, signal);
    QCOMPARE(result->exitCode, -1);
    QVERIFY(!result->succeeded());
}

void TestPosixCommandRunner::startFailure_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<int>("error");

    // A complete script, so that the missing x bit is the only reason it cannot be run.
    const QString notRunnable = m_dir.filePath(QStringLiteral("not-runnable"));
    QFile file(notRunnable);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    // 644: no x bit at all, which even root may not run.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                | QFile::ReadOther));

    // A name without a slash is looked up along PATH; the next row names its file directly and
    // skips that search.
    QTest::newRow("missing program on PATH")
        << QList<QByteArray>{"cantorel-no-such-program", "x"} << ENOENT;
    QTest::newRow("missing absolute path")
        << QList<QByteArray>{"/nonexistent/cantorel/program"} << ENOENT;
    QTest::newRow("no run permission")
        << QList<QByteArray>{QFile::encodeName(notRunnable)} << EACCES;
    // With no program name at all the runner must report an error like any other failed start, not
    // read past the list.
    QTest::newRow("empty argument list") << QList<QByteArray>{} << ENOENT;
}

void TestPosixCommandRunner::startFailure()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(int, error);
    auto windows = std::make_shared<FakeProcessWindows>();
    PosixCommandRunner runner(windows);
    QSignalSpy spy(&runner, &CommandRunner::finished);

    runner.start(arguments);
    QCOMPARE(spy.count(), 0); // queued, so a caller may connect after start() as well
    // The failure is already known here although its signal is still to come, so the runner must
    // not count as running meanwhile.
    QVERIFY(!runner.isRunning());
    QVERIFY(spy.wait(hangGuard));
    QCOMPARE(spy.count(), 1);

    const auto result = spy.at(0).at(0).value<ProcessResult>();
    QCOMPARE(result.startError, error);
    QCOMPARE(result.code, startFailureCode(error));
    QCOMPARE(result.passes, 0);
    QCOMPARE(result.exitCode, -1);
    QVERIFY(!result.started());
    // No process exists, so the window search must be neither told of one nor asked for its
    // window.
    QCOMPARE(windows->m_starts, 0);
    QCOMPARE(windows->m_findCalls, 0);
}

void TestPosixCommandRunner::programThatExitsAtOnceCostsOnePass()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("at-once.pid"));
    auto windows = std::make_shared<FakeProcessWindows>();
    windows->m_awaitEndOnStart = true;
    PosixCommandRunner runner(windows);
    const auto result = runToEnd(runner, {helper(), "--pid-file", QFile::encodeName(pidFile)});
    QVERIFY(result);
    QCOMPARE(result->code, 0);
    QCOMPARE(result->passes, 1);

    const pid_t pid = readPid(pidFile);
    // readPid() gives 0 for a missing file or one without a number, and kill() takes 0 as the
    // caller's own process group, so the check below would look at the wrong processes.
    QVERIFY(pid > 0);
    // kill() with signal 0 still succeeds on a zombie; ESRCH comes only once the child has been
    // reaped, so this must hold by the time finished arrives.
    QVERIFY2(processGone(pid), "the child was left as a zombie");
}

void TestPosixCommandRunner::startHandsTheProgramToTheWindowSearchAtOnce()
{
    auto windows = std::make_shared<FakeProcessWindows>();
    PosixCommandRunner runner(windows);
    QSignalSpy spy(&runner, &CommandRunner::finished);
    // Nothing below returns to the event loop before spy.wait(), so the counts checked until then
    // are the work of start() itself.
    runner.start({helper()});

    // Handed over at once, before any pass.
    QCOMPARE(windows->m_starts, 1);
    QVERIFY(windows->m_startedPid > 0);
    // The first pass looks for the window within the start; its end comes from the event loop.
    QCOMPARE(windows->m_findCalls, 1);
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(hangGuard));
}

void TestPosixCommandRunner::severalRunnersAtOnce()
{
    PosixCommandRunner first;
    PosixCommandRunner second;
    QSignalSpy firstSpy(&first, &CommandRunner::finished);
    QSignalSpy secondSpy(&second, &CommandRunner::finished);
    // The runner started first ends last, 300 against 100 ms, so results handed out in order of
    // starting would come out swapped.
    first.start({helper(), "--sleep", "300", "--exit", "3"});
    second.start({helper(), "--sleep", "100", "--exit", "4"});
    QVERIFY(first.isRunning());
    QVERIFY(second.isRunning());

    // Polls the sum because a spy's wait() sees only signals that arrive after the call: waiting
    // for one spy and then the other would time out if the other had already fired.
    QTRY_COMPARE_WITH_TIMEOUT(firstSpy.count() + secondSpy.count(), 2, hangGuard);
    QCOMPARE(firstSpy.at(0).at(0).value<ProcessResult>().code, 3);
    QCOMPARE(secondSpy.at(0).at(0).value<ProcessResult>().code, 4);
}

// The engine names files to the encoder through descriptors of its own: those it hands over must
// be open in the program, and every other one closed, also when the next start hands none.
void TestPosixCommandRunner::inheritedDescriptorsReachTheProgramAlone()
{
    QFile file(m_dir.filePath(u"inherited.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("through the descriptor");
    file.close();
    // Both descriptors are close-on-exec, so the runner has to do something for the handed one to
    // get through, and the kept one is the counter-check.
    const int handed =
        ::open(QFile::encodeName(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int kept =
        ::open(QFile::encodeName(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Rules out a failed open, which gives -1, and the numbers 0 to 2, which are the program's
    // standard streams.
    QVERIFY(handed > 2 && kept > 2);
    const QByteArray output = QFile::encodeName(m_dir.filePath(u"output.txt"_s));
    // With 5 handed over and 6 kept, cat reads /proc/self/fd/5/inherited.txt and the test then
    // demands that /proc/self/fd/6 does not exist. The script's exit code is that of the last
    // command alone, so a failing cat shows only in the output file compared below.
    const QByteArray script = "cat /proc/self/fd/" + QByteArray::number(handed)
                              + "/inherited.txt >'" + output + "'; test ! -e /proc/self/fd/"
                              + QByteArray::number(kept);

    PosixCommandRunner runner;
    runner.setInheritedDescriptors({handed});
    auto result = runToEnd(runner, {"/bin/sh", "-c", script});
    QVERIFY(result);
    QCOMPARE(result->exitCode, 0);
    QFile written(QString::fromLocal8Bit(output));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("through the descriptor"));

    // Handed over for one start only.
    result = runToEnd(runner,
                      {"/bin/sh", "-c", "test ! -e /proc/self/fd/" + QByteArray::number(handed)});
    QVERIFY(result);
    QCOMPARE(result->exitCode, 0);
    // Still ours, whatever the program did.
    QVERIFY(::fcntl(handed, F_GETFD) & FD_CLOEXEC);
    ::close(handed);
    ::close(kept);
}

// The runner needs an event loop to deliver finished but no display, so a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(TestPosixCommandRunner)
#include "tst_posix_command_runner.moc"
