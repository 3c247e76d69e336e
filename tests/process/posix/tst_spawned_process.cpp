/*
 * Checks what a program started by PosixCommandRunner gets from it, and how terminate() ends it.
 * The helper reports on its standard input through its exit code and on its arguments through a
 * record file. For the terminate tests it writes its pid to a file, which tells the test that the
 * program is up and which process to watch. After that terminate() is called, and the signal in
 * the finished result shows what ended the program.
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

// Through the runner that uses it: how the program is started and ended.
class TestSpawnedProcess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void standardInputIsTheNullDevice();
    void argumentsArriveByteForByte_data();
    void argumentsArriveByteForByte();
    void terminateEndsTheWholeGroup();
    void terminateEscalates_data();
    void terminateEscalates();

private:
    QTemporaryDir m_dir;
};

void TestSpawnedProcess::initTestCase()
{
    qRegisterMetaType<ProcessResult>();
    QVERIFY(m_dir.isValid());
}

void TestSpawnedProcess::standardInputIsTheNullDevice()
{
    // Our own stdin holds data; a child that inherited it would read it and exit 9.
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    // Four bytes fit in the pipe's buffer, so the write does not block although nobody reads yet.
    QCOMPARE(::write(fds[1], "data", 4), 4);
    ::close(fds[1]);
    std::optional<ProcessResult> result;
    {
        // The scope puts the test's own standard input back before the checks; the runner,
        // declared later, is destroyed first.
        const Redirect fromPipe(STDIN_FILENO, fds[0]);
        PosixCommandRunner runner;
        result = runToEnd(runner, {helper(), "--check-stdin"});
    }
    ::close(fds[0]);
    QVERIFY(result);
    QCOMPARE(result->code, 0);
}

void TestSpawnedProcess::argumentsArriveByteForByte_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::newRow("blank") << QByteArrayLiteral("/music/Track 1.wav");
    QTest::newRow("double quotes") << QByteArrayLiteral("say \"hi\".wav");
    QTest::newRow("single quote") << QByteArrayLiteral("it's.wav");
    // Harmless only while no shell sees it: the argument has to reach the program as plain bytes,
    // neither expanded nor split.
    QTest::newRow("command substitution") << QByteArrayLiteral("a$(rm -rf ~).wav");
    QTest::newRow("backticks and semicolon") << QByteArrayLiteral("`id`; exit 1.wav");
    QTest::newRow("newline") << QByteArrayLiteral("one\ntwo.wav");
    QTest::newRow("leading dash") << QByteArrayLiteral("-rf");
    QTest::newRow("invalid utf-8") << QByteArrayLiteral("caf\xe9.wav");
    // An empty argument must still take up its place in the list rather than vanish.
    QTest::newRow("empty") << QByteArray("");
}

void TestSpawnedProcess::argumentsArriveByteForByte()
{
    QFETCH(QByteArray, argument);
    // A directory for each row, since a record left by an earlier row would be taken for this
    // one's.
    const QTemporaryDir dir;
    const QString recordFile = dir.filePath(QStringLiteral("record"));
    // The closing "after" shows whether the argument before it was dropped, split or joined with
    // its neighbour.
    const QList<QByteArray> arguments{helper(), "--record", QFile::encodeName(recordFile),
                                      "--",     argument,   "after"};
    PosixCommandRunner runner;
    const auto result = runToEnd(runner, arguments);
    QVERIFY(result);
    QCOMPARE(result->code, 0);

    const QList<QList<QByteArray>> records = readHelperRecords(recordFile);
    QCOMPARE(records.size(), 1);
    // The record leaves out the program's own name, hence mid(1).
    QCOMPARE(records.first(), arguments.mid(1));
}

void TestSpawnedProcess::terminateEndsTheWholeGroup()
{
    // The shell's own child stands for an encoder's helper process.
    const QString pidFile = m_dir.filePath(QStringLiteral("grandchild.pid"));
    // The helper runs in the background and wait keeps the shell alive beside it, so there are two
    // processes to end, of which only the shell is the runner's child.
    const QByteArray script =
        "'" + helper() + "' --pid-file '" + QFile::encodeName(pidFile) + "' --sleep 30000 & wait";
    PosixCommandRunner runner;
    QSignalSpy spy(&runner, &CommandRunner::finished);
    runner.start({"sh", "-c", script});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), hangGuard);
    const pid_t grandchild = readPid(pidFile);
    QVERIFY(grandchild > 0);

    runner.terminate();
    QVERIFY(spy.wait(hangGuard));
    const auto result = spy.at(0).at(0).value<ProcessResult>();
    QCOMPARE(result.signal, SIGTERM);
    QCOMPARE(result.code, 128 + SIGTERM);
    // The runner's result speaks for the shell alone. The grandchild is not its to reap, so having
    // ended, even as a zombie, is enough, and that may come a little later.
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(grandchild), hangGuard);
}

void TestSpawnedProcess::terminateEscalates_data()
{
    using namespace std::chrono_literals;
    QTest::addColumn<bool>("ignoresTerm");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<std::chrono::milliseconds>("grace");
    QTest::addColumn<int>("terminateCalls");
    QTest::addColumn<int>("endSignal");

    // A grace longer than any wait here shows what ends the program without the kill at its end.
    const auto never = std::chrono::milliseconds(10 * hangGuard);
    QTest::newRow("deaf to SIGTERM: killed after the grace")
        << true << false << 200ms << 1 << SIGKILL;
    // A stopped process keeps SIGTERM pending until it is continued, so without a wake-up this row
    // would run into the guard.
    QTest::newRow("stopped: woken to its SIGTERM") << false << true << never << 1 << SIGTERM;
    QTest::newRow("stopped and deaf: killed after the grace")
        << true << true << 200ms << 1 << SIGKILL;
    QTest::newRow("second call kills at once") << true << false << never << 2 << SIGKILL;
}

void TestSpawnedProcess::terminateEscalates()
{
    QFETCH(bool, ignoresTerm);
    QFETCH(bool, stopped);
    QFETCH(std::chrono::milliseconds, grace);
    QFETCH(int, terminateCalls);
    QFETCH(int, endSignal);

    // The test waits for the pid file to appear, so one left by the row before would pass at once
    // and name a dead process.
    const QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    QList<QByteArray> arguments{helper()};
    if (ignoresTerm)
        arguments << "--ignore" << QByteArray::number(SIGTERM);
    // Sleeps for 60 s, longer than the guard, so the helper cannot end by itself within the wait
    // and pass for terminated.
    arguments << "--pid-file" << QFile::encodeName(pidFile) << "--sleep"
              << "60000";
    PosixCommandRunner runner;
    runner.setTerminateGrace(grace);
    QSignalSpy spy(&runner, &CommandRunner::finished);
    runner.start(arguments);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), hangGuard);
    const pid_t pid = readPid(pidFile);
    QVERIFY(pid > 0);
    if (stopped) {
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        // kill() returns before the stop has taken effect, so the state is polled until it reads
        // 'T'.
        QTRY_COMPARE_WITH_TIMEOUT(processState(pid), 'T', hangGuard);
    }

    // The calls follow each other without the event loop in between, so the second one comes while
    // the grace of the first still runs.
    for (int i = 0; i < terminateCalls; ++i)
        runner.terminate();
    if (!spy.wait(hangGuard)) {
        ::kill(pid, SIGKILL); // not yet reaped, so the pid is still the helper's
        QFAIL("the program outlived terminate()");
    }
    QCOMPARE(spy.at(0).at(0).value<ProcessResult>().signal, endSignal);
    QVERIFY(!runner.isRunning());
}

QTEST_GUILESS_MAIN(TestSpawnedProcess)
#include "tst_spawned_process.moc"
