/*
 * Runs real child processes through PosixCommandRunner while this process's own stdout and stderr
 * lead to files or to a broken pipe. The tests then compare what was passed on with what the
 * runner reported in its signals and in ProcessResult. The redirects and the runner live in an
 * inner block, with the runner declared last so that it is destroyed before the streams are put
 * back. The checks on the files come after that block.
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

// Through the runner that uses it: what becomes of the program's output.
class TestOutputPipes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void lotsOfOutputNeitherBlocksNorIsLost();
    void capturedOutputIsReportedNotRelayed();
    void relayedOutputCannotActOnTheTerminal_data();
    void relayedOutputCannotActOnTheTerminal();
    void stderrTailKeepsTheLastBytes();
    void outputForAClosedStreamIsDropped();

private:
    // Shared by all the tests, so each one uses file names of its own.
    QTemporaryDir m_dir;
};

void TestOutputPipes::initTestCase()
{
    // Signal spies and queued connections store arguments by their meta type, so the type is
    // registered before any runner starts.
    qRegisterMetaType<ProcessResult>();
    QVERIFY(m_dir.isValid());
}

void TestOutputPipes::lotsOfOutputNeitherBlocksNorIsLost()
{
    // Far more than a pipe holds, on both streams, in turns.
    constexpr int bytes = 1 << 20;
    QFile out(m_dir.filePath(QStringLiteral("spam.out")));
    QFile err(m_dir.filePath(QStringLiteral("spam.err")));
    QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QVERIFY(err.open(QIODevice::ReadWrite | QIODevice::Truncate));

    std::optional<ProcessResult> result;
    {
        const Redirect toOut(STDOUT_FILENO, out.handle());
        const Redirect toErr(STDERR_FILENO, err.handle());
        PosixCommandRunner runner;
        // The helper alternates 4096 bytes on stdout with 4096 on stderr, 256 turns for 1048576
        // bytes each. A runner that drained just one pipe would leave the helper blocked on the
        // other, and it would never exit.
        result = runToEnd(runner, {helper(), "--spam", QByteArray::number(bytes)});
    }
    QVERIFY(result);
    QCOMPARE(result->code, 0);
    QCOMPARE(out.size(), bytes);
    QCOMPARE(err.size(), bytes);
    // The result keeps the last 4096 bytes of a stream, however much was relayed.
    QCOMPARE(result->stderrTail, QByteArray(4096, 'x'));
    QCOMPARE(result->stdoutTail, QByteArray(4096, 'x'));
}

void TestOutputPipes::capturedOutputIsReportedNotRelayed()
{
    // Several encoders at once: what each writes is handed to the run, never to our own streams.
    constexpr int bytes = 200000;
    QFile out(m_dir.filePath(QStringLiteral("captured.out")));
    QFile err(m_dir.filePath(QStringLiteral("captured.err")));
    QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QVERIFY(err.open(QIODevice::ReadWrite | QIODevice::Truncate));
    // Indexed by channel, 1 for stdout and 2 for stderr; slot 0 stays empty. Chunks are joined
    // because their sizes depend on how the reads fall.
    QByteArray reported[3];
    std::optional<ProcessResult> result;
    {
        const Redirect toOut(STDOUT_FILENO, out.handle());
        const Redirect toErr(STDERR_FILENO, err.handle());
        PosixCommandRunner runner;
        runner.setOutputRelayed(false);
        connect(&runner, &CommandRunner::outputReceived, this,
                [&reported](int channel, const QByteArray &chunk) { reported[channel] += chunk; });
        // 200000 bytes are 48 turns of 4096 and a last one of 3392, so the 4096-byte tail has to
        // span two writes.
        result = runToEnd(runner, {helper(), "--spam", QByteArray::number(bytes)});
    }
    QVERIFY(result);
    QCOMPARE(result->code, 0);
    QCOMPARE(out.size(), 0);
    QCOMPARE(err.size(), 0);
    QCOMPARE(reported[1], QByteArray(bytes, 'x'));
    QCOMPARE(reported[2], QByteArray(bytes, 'x'));
    QCOMPARE(result->stdoutTail, QByteArray(4096, 'x'));
}

void TestOutputPipes::relayedOutputCannotActOnTheTerminal_data()
{
    QTest::addColumn<bool>("destroyedMidway");
    QTest::newRow("while the runner is there") << false;
    QTest::newRow("after the runner is gone") << true;
}

void TestOutputPipes::relayedOutputCannotActOnTheTerminal()
{
    QFETCH(bool, destroyedMidway);
    QFile out(m_dir.filePath(QStringLiteral("safe.out")));
    QFile err(m_dir.filePath(QStringLiteral("safe.err")));
    QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QVERIFY(err.open(QIODevice::ReadWrite | QIODevice::Truncate));
    const QString pidFile = m_dir.filePath(QStringLiteral("safe.pid"));
    const QString goFile = m_dir.filePath(QStringLiteral("safe.go"));
    // Both rows use the same names. A go file left by the first row would let the second helper
    // run straight through --wait-for, and an old pid file would name the wrong process.
    QFile::remove(pidFile);
    QFile::remove(goFile);
    // The first write ends within an escape sequence, whose rest comes only after the go.
    const QList<QByteArray> arguments{helper(),
                                      "--pid-file",
                                      QFile::encodeName(pidFile),
                                      "--print",
                                      "a\x1b[31mred\x1b[K\x1b",
                                      "--wait-for",
                                      QFile::encodeName(goFile),
                                      "--print",
                                      "[2Ablue\x1b]0;title\x07\n",
                                      "--print-error",
                                      "err\x1b[6n\x07\x9b\n"};
    QList<QByteArray> reported;
    {
        const Redirect toOut(STDOUT_FILENO, out.handle());
        const Redirect toErr(STDERR_FILENO, err.handle());
        auto runner = std::make_unique<PosixCommandRunner>();
        // The channel is ignored, so chunks of both streams share one list in order of arrival;
        // the comparison below expects stdout's bytes ahead of stderr's.
        connect(runner.get(), &CommandRunner::outputReceived, this,
                [&reported](int, const QByteArray &chunk) { reported.append(chunk); });
        // The 15 bytes awaited here are the first write as shown: "a" is 1, the colour sequence
        // with its escape spelled out as \x1b is 8, "red" is 3 and the untouched erase sequence is
        // 3. The final escape is not among them, since its meaning depends on what follows.
        if (destroyedMidway) {
            runner->start(arguments);
            // The runner has read the first write and holds back its open escape.
            QTRY_VERIFY_WITH_TIMEOUT(QFile(out.fileName()).size() >= 15, hangGuard);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), hangGuard);
            const pid_t pid = readPid(pidFile);
            // The helper is still waiting for the go file, so everything from "[2A" on is written
            // after the runner is destroyed. It must still be joined to the held escape, filtered
            // and relayed.
            runner.reset();
            QVERIFY(QFile(goFile).open(QIODevice::WriteOnly));
            QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), hangGuard);
        } else {
            QVERIFY(QFile(goFile).open(QIODevice::WriteOnly));
            const auto result = runToEnd(*runner, arguments);
            QVERIFY(result);
            QCOMPARE(result->code, 0);
            // What the run keeps of it is the bytes as written.
            QCOMPARE(reported.join(), QByteArray("a\x1b[31mred\x1b[K\x1b[2Ablue\x1b]0;title\x07\n"
                                                 "err\x1b[6n\x07\x9b\n"));
        }
    }
    // Opened anew to read from the start, as `out` and `err` share their offsets with the
    // descriptors that were written through.
    QFile shownOut(out.fileName());
    QFile shownErr(err.fileName());
    QVERIFY(shownOut.open(QIODevice::ReadOnly));
    QVERIFY(shownErr.open(QIODevice::ReadOnly));
    // A doubled backslash here means the four visible characters \x1b, a single one the real
    // escape byte. Erasing a line and moving the cursor up pass through; the colour and the window
    // title arrive as harmless text.
    QCOMPARE(shownOut.readAll(), QByteArray("a\\x1b[31mred\x1b[K\x1b[2Ablue\\x1b]0;title\\x07\n"));
    QCOMPARE(shownErr.readAll(), QByteArray("err\\x1b[6n\\x07\\x9b\n"));
}

void TestOutputPipes::stderrTailKeepsTheLastBytes()
{
    QByteArray written;
    for (int i = 0; i < 1000; ++i)
        written += "line " + QByteArray::number(i).rightJustified(3, '0') + '\n';

    QFile err(m_dir.filePath(QStringLiteral("tail.err")));
    QVERIFY(err.open(QIODevice::ReadWrite | QIODevice::Truncate));
    std::optional<ProcessResult> result;
    {
        const Redirect toErr(STDERR_FILENO, err.handle());
        PosixCommandRunner runner;
        result = runToEnd(runner, {"sh", "-c",
                                   "i=0; while [ $i -lt 1000 ]; do printf 'line %03d\\n' $i >&2; "
                                   "i=$((i+1)); done"});
    }
    QVERIFY(result);
    QCOMPARE(result->code, 0);
    QCOMPARE(result->stderrTail, written.right(4096));
    QFile passedThrough(err.fileName()); // the shared offset of `err` now stands at its end
    QVERIFY(passedThrough.open(QIODevice::ReadOnly));
    QCOMPARE(passedThrough.readAll(), written);
}

void TestOutputPipes::outputForAClosedStreamIsDropped()
{
    // As under `cantorel encode ... | head`: what passes on to us must not cost us our life.
    int fds[2];
    // With the read end closed, a write to fds[1] fails with EPIPE and raises SIGPIPE, which by
    // default would end this test process.
    QCOMPARE(::pipe(fds), 0);
    ::close(fds[0]);
    std::optional<ProcessResult> result;
    {
        const Redirect toClosedPipe(STDOUT_FILENO, fds[1]);
        PosixCommandRunner runner;
        result = runToEnd(runner, {helper(), "--spam", "10000"});
    }
    ::close(fds[1]);
    QVERIFY(result);
    // Exit code 0 and a full tail show that the helper's pipe is still drained to the end after
    // relaying has failed.
    QCOMPARE(result->code, 0);
    QCOMPARE(result->stdoutTail, QByteArray(4096, 'x'));
}

QTEST_GUILESS_MAIN(TestOutputPipes)
#include "tst_output_pipes.moc"
