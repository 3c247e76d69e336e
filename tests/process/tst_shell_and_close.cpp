/*
 * Drives real child processes through ShellAndClose and checks the ProcessResult that its finished
 * signal carries. Most tests hand a helper command line to runToEnd, which starts the runner and
 * turns the event loop until the signal comes; those that must act midway call start() themselves
 * and wait for a pid file before going on. Where windows matter, a FakeProcessWindows shared with
 * the runner scripts a caption and counts calls, and one test uses a real X server instead.
 * Descriptors and DISPLAY belong to the whole process, so they are changed through scope guards,
 * which restore them even when a failed check returns early.
 */
#include "process/shell_and_close.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "tests/helpers/helper_record.h"
#include "tests/process/fake_process_windows.h"

namespace {

// Milliseconds. An upper bound that a passing wait leaves early, so its length costs time only
// when something hangs.
constexpr int hangGuard = 30000;

QByteArray helper()
{
    // The macro has to expand to a string literal, since QByteArrayLiteral builds the array at
    // compile time.
    return QByteArrayLiteral(CANTOREL_TEST_HELPER);
}

// Waits for the one `finished` of a start; nullopt when it never comes.
std::optional<ProcessResult> runToEnd(CommandRunner &runner, const QList<QByteArray> &arguments,
                                      std::optional<int> showMode = {})
{
    // Listens before the start, so that no emission can slip by.
    QSignalSpy spy(&runner, &CommandRunner::finished);
    runner.start(arguments, showMode);
    // wait() sees only what is emitted after it is called, so a `finished` sent from within
    // start() would also give nullopt, after the full guard time. The count turns away a second
    // emission in the same wait.
    if (!spy.wait(hangGuard) || spy.count() != 1)
        return std::nullopt;
    return spy.at(0).at(0).value<ProcessResult>();
}

// Points one of our own descriptors somewhere else for the length of a scope.
class Redirect
{
public:
    // The duplicate is taken before dup2() replaces fd, or the way back would be lost. The target
    // needs to be open only during this call, as fd then refers to the same open file by itself.
    Redirect(int fd, int target)
        : m_fd(fd)
        , m_saved(::dup(fd))
    {
        // Text still buffered by stdio belongs to the old destination and would otherwise come out
        // at the new one.
        std::fflush(nullptr);
        ::dup2(target, fd);
    }
    ~Redirect()
    {
        // What was buffered within the scope must leave before fd points back.
        std::fflush(nullptr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
    }
    // A copy would restore and close the saved descriptor a second time.
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;

private:
    int m_fd;
    // Owned here: a second descriptor for the original file, closed once fd has been restored.
    int m_saved;
};

// True once the process has been reaped. A zombie still has its pid and counts as present, which
// lets the tests tell a reaped child from one merely dead.
bool processGone(pid_t pid)
{
    // Signal 0 delivers nothing and only checks the pid. Errors other than ESRCH, such as EPERM,
    // mean that the process exists.
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// The state letter of /proc/PID/stat ('T' stopped, 'Z' zombie), or 0 when there is none.
char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may hold blanks and parentheses itself, so only
    // the last one ends it. In "12 (a) b) S" that is index 8, and the state is at index 10.
    const qsizetype afterName = text.lastIndexOf(')');
    // '?' marks text that cannot be parsed and keeps it apart from 0, which means there is no such
    // process.
    return afterName >= 0 && afterName + 2 < text.size() ? text.at(afterName + 2) : '?';
}

// A process whose parent has died may be left to an init that never reaps it; a zombie has
// ended all the same.
bool processEnded(pid_t pid)
{
    if (processGone(pid))
        return true;
    const char state = processState(pid);
    // 0 covers a process that is reaped between the two looks at it.
    return state == 0 || state == 'Z';
}

// An X server of the test's own, which the test may stop. It is woken and ended on the way out,
// and dies with the test should the test itself hang.
class PrivateXServer
{
public:
    // Blocks until the server has written its display number or has ended; display() tells the two
    // apart.
    PrivateXServer()
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        // With -displayfd the server picks a free display and writes its number to the given
        // descriptor, here standard output, which QProcess reads. -noreset keeps it from resetting
        // when its last client leaves.
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                                QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // Runs in the child between fork and exec, where only simple system calls are fit to use.
        // The setting outlasts the exec.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // A failed start leaves the state at NotRunning, which ends the loop below just as an
        // early exit does.
        m_process.start();
        // The display number comes once the server takes connections.
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(hangGuard);
        bool ok = false;
        const QByteArray number = m_process.readLine().trimmed();
        // An empty line converts to 0 with ok false, so the number alone would pass for display 0.
        // toInt() has to come first in the condition, as it sets ok. "99" gives ":99".
        if (number.toInt(&ok) >= 0 && ok)
            m_display = ':' + number;
    }
    ~PrivateXServer()
    {
        // Without a process the pid is 0, and kill() would then signal the test's own process
        // group.
        if (m_process.state() == QProcess::NotRunning)
            return;
        // A stopped process does not act on SIGTERM until it is continued, so terminate() alone
        // would wait out the guard.
        resume();
        m_process.terminate();
        if (!m_process.waitForFinished(hangGuard))
            m_process.kill();
    }
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    /// As DISPLAY names it; empty when the server did not start.
    QByteArray display() const { return m_display; }
    // Call this only after display() proved non-empty: with no server the pid is 0, and SIGSTOP
    // would halt the test's own process group.
    void stop() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(m_process.processId()), SIGCONT); }

private:
    QProcess m_process;
    QByteArray m_display;
};

// Points DISPLAY at another X server for the length of a scope.
class ScopedDisplay
{
public:
    // Make it before the runner that is to use the display, and let it outlive that runner.
    explicit ScopedDisplay(const QByteArray &display)
        : m_had(qEnvironmentVariableIsSet("DISPLAY"))
        , m_saved(qgetenv("DISPLAY"))
    {
        qputenv("DISPLAY", display);
    }
    ~ScopedDisplay()
    {
        // Putting back an empty value for a variable that was unset would not be the same
        // environment.
        if (m_had)
            qputenv("DISPLAY", m_saved);
        else
            qunsetenv("DISPLAY");
    }
    ScopedDisplay(const ScopedDisplay &) = delete;
    ScopedDisplay &operator=(const ScopedDisplay &) = delete;

private:
    // qgetenv() gives an empty array both for an unset and for an empty variable; this tells them
    // apart.
    bool m_had;
    QByteArray m_saved;
};

// Gives 0 when the file cannot be opened or holds no number. Callers must check for a value above
// 0 before they signal it, since kill() takes 0 and negative values for whole groups.
pid_t readPid(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<pid_t>(input.readAll().trimmed().toInt());
}

} // namespace

// A slot with a _data partner runs once for each row of it, and each run makes its own runner, so
// no state passes from row to row except through files in m_dir.
class TestShellAndClose : public QObject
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
    void lotsOfOutputNeitherBlocksNorIsLost();
    void capturedOutputIsReportedNotRelayed();
    void relayedOutputCannotActOnTheTerminal_data();
    void relayedOutputCannotActOnTheTerminal();
    void stderrTailKeepsTheLastBytes();
    void outputForAClosedStreamIsDropped();
    void standardInputIsTheNullDevice();
    void argumentsArriveByteForByte_data();
    void argumentsArriveByteForByte();
    void showMode_data();
    void showMode();
    void finishedCaptionGetsCloseRequest_data();
    void finishedCaptionGetsCloseRequest();
    void windowFoundLateIsKept();
    void terminateEndsTheWholeGroup();
    void terminateEscalates_data();
    void terminateEscalates();
    void destroyingWhileRunningNeitherHangsNorLeavesZombie();
    void stalledXServerDelaysNothing_data();
    void stalledXServerDelaysNothing();
    void severalRunnersAtOnce();

private:
    // One directory for the whole class. A test whose rows reuse a file name must remove the file
    // first or take a directory of its own.
    QTemporaryDir m_dir;
};

void TestShellAndClose::initTestCase()
{
    // QSignalSpy keeps signal arguments as QVariants, which takes a type known to the meta-object
    // system.
    qRegisterMetaType<ProcessResult>();
    QVERIFY(m_dir.isValid());
}

void TestShellAndClose::exitCode_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::newRow("success") << 0;
    QTest::newRow("failure") << 3;
    // An exit status has eight bits, so nothing above 255 can reach the parent.
    QTest::newRow("highest code") << 255;
}

void TestShellAndClose::exitCode()
{
    QFETCH(int, exitCode);
    ShellAndClose runner;
    const auto result = runToEnd(runner, {helper(), "--exit", QByteArray::number(exitCode)});
    QVERIFY(result);
    // After a normal exit code and exitCode agree; they part when a signal ends the program or the
    // start fails.
    QCOMPARE(result->code, exitCode);
    QCOMPARE(result->exitCode, exitCode);
    QCOMPARE(result->signal, 0);
    QCOMPARE(result->startError, 0);
    QCOMPARE(result->succeeded(), exitCode == 0);
    // Even a program that ends quickly costs a pass; the exact number depends on timing here.
    QVERIFY(result->passes >= 1);
    // The runner has to be idle again by the time `finished` has been handled.
    QVERIFY(!runner.isRunning());
}

void TestShellAndClose::deathBySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("killed") << SIGKILL;
    QTest::newRow("terminated") << SIGTERM;
    QTest::newRow("user signal") << SIGUSR1;
}

void TestShellAndClose::deathBySignal()
{
    QFETCH(int, signal);
    ShellAndClose runner;
    // The 7 must not turn up in the result, for a program that dies of a signal has no exit code.
    const auto result =
        runToEnd(runner, {helper(), "--exit", "7", "--signal", QByteArray::number(signal)});
    QVERIFY(result);
    // The shell's convention: SIGKILL, 9, gives 137 and SIGTERM, 15, gives 143.
    QCOMPARE(result->code, 128 + signal);
    QCOMPARE(result->signal, signal);
    // -1 can be no real exit status, so it stands for "did not exit".
    QCOMPARE(result->exitCode, -1);
    QVERIFY(!result->succeeded());
}

// Rows cover the lookup along PATH, a path used as it stands, a file that exists but may not be
// run, and a list with no program in it at all.
void TestShellAndClose::startFailure_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<int>("error");

    const QString notRunnable = m_dir.filePath(QStringLiteral("not-runnable"));
    QFile file(notRunnable);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    // 644: no x bit at all, which even root may not run.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                | QFile::ReadOther));

    QTest::newRow("missing program on PATH")
        << QList<QByteArray>{"cantorel-no-such-program", "x"} << ENOENT;
    QTest::newRow("missing absolute path")
        << QList<QByteArray>{"/nonexistent/cantorel/program"} << ENOENT;
    QTest::newRow("no run permission")
        << QList<QByteArray>{QFile::encodeName(notRunnable)} << EACCES;
    // With no program to name, the runner reports the same error as for one that is not found.
    QTest::newRow("empty argument list") << QList<QByteArray>{} << ENOENT;
}

void TestShellAndClose::startFailure()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(int, error);
    // Shared with the runner, so the test can read the counters while the runner holds the same
    // object.
    auto windows = std::make_shared<FakeProcessWindows>();
    ShellAndClose runner(windows);
    QSignalSpy spy(&runner, &CommandRunner::finished);

    // A valid show mode is given, so the zero counts below come from the failed start and not from
    // a missing mode.
    runner.start(arguments, 1);
    QCOMPARE(spy.count(), 0); // queued, so a caller may connect after start() as well
    QVERIFY(!runner.isRunning());
    QVERIFY(spy.wait(hangGuard));
    QCOMPARE(spy.count(), 1);

    const auto result = spy.at(0).at(0).value<ProcessResult>();
    QCOMPARE(result.startError, error);
    // The code is derived from errno by startFailureCode(), while startError keeps errno itself.
    QCOMPARE(result.code, startFailureCode(error));
    QCOMPARE(result.passes, 0);
    QCOMPARE(result.exitCode, -1);
    QVERIFY(!result.started());
    // A window search for a process that never existed would have no pid to look for.
    QCOMPARE(windows->m_starts, 0);
    QCOMPARE(windows->m_findCalls, 0);
}

void TestShellAndClose::programThatExitsAtOnceCostsOnePass()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("at-once.pid"));
    auto windows = std::make_shared<FakeProcessWindows>();
    windows->m_awaitEndOnStart = true;
    ShellAndClose runner(windows);
    const auto result = runToEnd(runner, {helper(), "--pid-file", QFile::encodeName(pidFile)});
    QVERIFY(result);
    QCOMPARE(result->code, 0);
    // Exactly one here, where exitCode() settles for at least one.
    QCOMPARE(result->passes, 1);

    const pid_t pid = readPid(pidFile);
    QVERIFY(pid > 0);
    // The pid is checked right after `finished`, so the runner must reap the child before it emits
    // the signal.
    QVERIFY2(processGone(pid), "the child was left as a zombie");
}

// 1 << 20 is 1048576 bytes for each stream, sixteen times the 65536 that a Linux pipe holds by
// default. A runner that emptied only one of the pipes would leave the helper stuck in write(),
// and the run would end at the guard.
void TestShellAndClose::lotsOfOutputNeitherBlocksNorIsLost()
{
    // Far more than a pipe holds, on both streams, in turns.
    constexpr int bytes = 1 << 20;
    QFile out(m_dir.filePath(QStringLiteral("spam.out")));
    QFile err(m_dir.filePath(QStringLiteral("spam.err")));
    QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QVERIFY(err.open(QIODevice::ReadWrite | QIODevice::Truncate));

    // Declared outside the scope so that the checks run with the streams restored; otherwise their
    // failure messages would land in the files under test.
    std::optional<ProcessResult> result;
    {
        const Redirect toOut(STDOUT_FILENO, out.handle());
        const Redirect toErr(STDERR_FILENO, err.handle());
        ShellAndClose runner;
        result = runToEnd(runner, {helper(), "--spam", QByteArray::number(bytes)});
    }
    QVERIFY(result);
    QCOMPARE(result->code, 0);
    // The redirected descriptor and the QFile share one open file, so the size seen here includes
    // what was relayed.
    QCOMPARE(out.size(), bytes);
    QCOMPARE(err.size(), bytes);
    // The tails are capped at 4096 bytes, while the relayed streams are complete.
    QCOMPARE(result->stderrTail, QByteArray(4096, 'x'));
    QCOMPARE(result->stdoutTail, QByteArray(4096, 'x'));
}

void TestShellAndClose::capturedOutputIsReportedNotRelayed()
{
    // Several encoders at once: what each writes is handed to the run, never to our own streams.
    constexpr int bytes = 200000;
    QFile out(m_dir.filePath(QStringLiteral("captured.out")));
    QFile err(m_dir.filePath(QStringLiteral("captured.err")));
    QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QVERIFY(err.open(QIODevice::ReadWrite | QIODevice::Truncate));
    // Indexed by the channel number of the signal: 1 is standard output and 2 standard error, so
    // index 0 stays empty.
    QByteArray reported[3];
    std::optional<ProcessResult> result;
    {
        const Redirect toOut(STDOUT_FILENO, out.handle());
        const Redirect toErr(STDERR_FILENO, err.handle());
        ShellAndClose runner;
        // Set before the start, so the first chunk already falls under it.
        runner.setOutputRelayed(false);
        // Output comes in chunks of no fixed size, hence the appending. The lambda holds a
        // reference, which stays valid because the runner is destroyed before the arrays.
        connect(&runner, &CommandRunner::outputReceived, this,
                [&reported](int channel, const QByteArray &chunk) { reported[channel] += chunk; });
        result = runToEnd(runner, {helper(), "--spam", QByteArray::number(bytes)});
    }
    QVERIFY(result);
    QCOMPARE(result->code, 0);
    QCOMPARE(out.size(), 0);
    QCOMPARE(err.size(), 0);
    QCOMPARE(reported[1], QByteArray(bytes, 'x'));
    QCOMPARE(reported[2], QByteArray(bytes, 'x'));
    // The tail is kept whether or not the output is relayed.
    QCOMPARE(result->stdoutTail, QByteArray(4096, 'x'));
}

void TestShellAndClose::relayedOutputCannotActOnTheTerminal_data()
{
    QTest::addColumn<bool>("destroyedMidway");
    QTest::newRow("while the runner is there") << false;
    QTest::newRow("after the runner is gone") << true;
}

// One row runs to the end under the runner; the other destroys it between the helper's two writes.
// Both must leave the same bytes in the files, so the filter and the escape it holds back have to
// survive the runner.
void TestShellAndClose::relayedOutputCannotActOnTheTerminal()
{
    QFETCH(bool, destroyedMidway);
    QFile out(m_dir.filePath(QStringLiteral("safe.out")));
    QFile err(m_dir.filePath(QStringLiteral("safe.err")));
    QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QVERIFY(err.open(QIODevice::ReadWrite | QIODevice::Truncate));
    const QString pidFile = m_dir.filePath(QStringLiteral("safe.pid"));
    const QString goFile = m_dir.filePath(QStringLiteral("safe.go"));
    // The second row uses the same names. An old go file would release the helper at once, and an
    // old pid file would name the previous helper.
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
    // Both channels go into one list, so joining it also checks that the standard output part
    // comes before the standard error part.
    QList<QByteArray> reported;
    {
        const Redirect toOut(STDOUT_FILENO, out.handle());
        const Redirect toErr(STDERR_FILENO, err.handle());
        // On the heap so that one row can destroy it while the redirections, declared earlier,
        // stay in force.
        auto runner = std::make_unique<ShellAndClose>();
        connect(runner.get(), &CommandRunner::outputReceived, this,
                [&reported](int, const QByteArray &chunk) { reported.append(chunk); });
        if (destroyedMidway) {
            // The 15 bytes awaited below are the first write as shown: a is 1, the escaped \x1b is
            // 4, [31m is 4, red is 3 and the untouched \x1b[K is 3. The last escape is not among
            // them.
            runner->start(arguments, {});
            // The runner has read the first write and holds back its open escape.
            QTRY_VERIFY_WITH_TIMEOUT(QFile(out.fileName()).size() >= 15, hangGuard);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), hangGuard);
            const pid_t pid = readPid(pidFile);
            runner.reset();
            // Created only after the runner is gone, so the helper's second write cannot have been
            // relayed by it.
            QVERIFY(QFile(goFile).open(QIODevice::WriteOnly));
            // The files are read next, so the remaining output must have been passed on by the
            // time the helper is reaped.
            QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), hangGuard);
        } else {
            // The go file is there before the start, so the helper does not pause between its
            // writes.
            QVERIFY(QFile(goFile).open(QIODevice::WriteOnly));
            const auto result = runToEnd(*runner, arguments);
            QVERIFY(result);
            QCOMPARE(result->code, 0);
            // What the run keeps of it is the bytes as written.
            QCOMPARE(reported.join(), QByteArray("a\x1b[31mred\x1b[K\x1b[2Ablue\x1b]0;title\x07\n"
                                                 "err\x1b[6n\x07\x9b\n"));
        }
    }
    // Opened anew to read from the beginning, since the first QFile shares its offset with the
    // relayed writes.
    QFile shownOut(out.fileName());
    QFile shownErr(err.fileName());
    QVERIFY(shownOut.open(QIODevice::ReadOnly));
    QVERIFY(shownErr.open(QIODevice::ReadOnly));
    // Erasing a line (K) and moving up (2A) pass unchanged; colour, title and bell become visible
    // text, four characters for a control byte. The [2A passes only because the escape held back
    // from the first write is joined to it again.
    QCOMPARE(shownOut.readAll(), QByteArray("a\\x1b[31mred\x1b[K\x1b[2Ablue\\x1b]0;title\\x07\n"));
    // \x1b[6n asks a terminal to type an answer into its input, and \x9b is the single-byte form
    // of \x1b[, so both are shown as text.
    QCOMPARE(shownErr.readAll(), QByteArray("err\\x1b[6n\\x07\\x9b\n"));
}

void TestShellAndClose::stderrTailKeepsTheLastBytes()
{
    QByteArray written;
    for (int i = 0; i < 1000; ++i)
        written += "line " + QByteArray::number(i).rightJustified(3, '0') + '\n';

    QFile err(m_dir.filePath(QStringLiteral("tail.err")));
    QVERIFY(err.open(QIODevice::ReadWrite | QIODevice::Truncate));
    std::optional<ProcessResult> result;
    {
        const Redirect toErr(STDERR_FILENO, err.handle());
        ShellAndClose runner;
        // The numbered lines differ, unlike the helper's run of x, so a tail joined in the wrong
        // order or cut at the wrong place would show.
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

void TestShellAndClose::outputForAClosedStreamIsDropped()
{
    // As under `cantorel encode ... | head`: what passes on to us must not cost us our life.
    int fds[2];
    // Closing the read end makes later writes to the pipe fail with EPIPE and raise SIGPIPE, which
    // by default ends the writing process.
    QCOMPARE(::pipe(fds), 0);
    ::close(fds[0]);
    std::optional<ProcessResult> result;
    {
        const Redirect toClosedPipe(STDOUT_FILENO, fds[1]);
        ShellAndClose runner;
        result = runToEnd(runner, {helper(), "--spam", "10000"});
    }
    ::close(fds[1]);
    QVERIFY(result);
    QCOMPARE(result->code, 0);
    // Dropping the relayed bytes must not cost the run its own record of them.
    QCOMPARE(result->stdoutTail, QByteArray(4096, 'x'));
}

void TestShellAndClose::standardInputIsTheNullDevice()
{
    // Our own stdin holds data; a child that inherited it would read it and exit 9.
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    // Four bytes fit into the pipe without a reader. Closing the write end then gives an
    // inheriting child the data followed by end of file, not a read that blocks.
    QCOMPARE(::write(fds[1], "data", 4), 4);
    ::close(fds[1]);
    std::optional<ProcessResult> result;
    {
        // In force before the start, since a child takes over the descriptors as they are at that
        // moment.
        const Redirect fromPipe(STDIN_FILENO, fds[0]);
        ShellAndClose runner;
        result = runToEnd(runner, {helper(), "--check-stdin"});
    }
    ::close(fds[0]);
    QVERIFY(result);
    QCOMPARE(result->code, 0);
}

void TestShellAndClose::argumentsArriveByteForByte_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::newRow("blank") << QByteArrayLiteral("/music/Track 1.wav");
    QTest::newRow("double quotes") << QByteArrayLiteral("say \"hi\".wav");
    QTest::newRow("single quote") << QByteArrayLiteral("it's.wav");
    // Would be carried out if the arguments passed through a shell.
    QTest::newRow("command substitution") << QByteArrayLiteral("a$(rm -rf ~).wav");
    QTest::newRow("backticks and semicolon") << QByteArrayLiteral("`id`; exit 1.wav");
    QTest::newRow("newline") << QByteArrayLiteral("one\ntwo.wav");
    QTest::newRow("leading dash") << QByteArrayLiteral("-rf");
    // A lone 0xe9 is not valid UTF-8 and would be lost on the way through a QString.
    QTest::newRow("invalid utf-8") << QByteArrayLiteral("caf\xe9.wav");
    // Must arrive as an argument of length zero and not be left out.
    QTest::newRow("empty") << QByteArray("");
}

void TestShellAndClose::argumentsArriveByteForByte()
{
    QFETCH(QByteArray, argument);
    // A directory for each row, so that the file holds the record of this run alone.
    const QTemporaryDir dir;
    const QString recordFile = dir.filePath(QStringLiteral("record"));
    // The word after the argument shows whether it was split, joined or dropped, as each would
    // shift its place.
    const QList<QByteArray> arguments{helper(), "--record", QFile::encodeName(recordFile),
                                      "--",     argument,   "after"};
    ShellAndClose runner;
    const auto result = runToEnd(runner, arguments);
    QVERIFY(result);
    QCOMPARE(result->code, 0);

    const QList<QList<QByteArray>> records = readHelperRecords(recordFile);
    QCOMPARE(records.size(), 1);
    // The helper records its arguments without its own path, hence mid(1).
    QCOMPARE(records.first(), arguments.mid(1));
}

// 0 to 6 is the valid range. An absent value, or one just outside at -1 or 7, falls back to 6.
void TestShellAndClose::showMode_data()
{
    QTest::addColumn<std::optional<int>>("given");
    QTest::addColumn<int>("used");
    QTest::newRow("absent") << std::optional<int>() << 6;
    QTest::newRow("below range") << std::optional<int>(-1) << 6;
    QTest::newRow("above range") << std::optional<int>(7) << 6;
    QTest::newRow("hidden") << std::optional<int>(0) << 0;
    QTest::newRow("encoder mode") << std::optional<int>(1) << 1;
    QTest::newRow("delete mode") << std::optional<int>(4) << 4;
    QTest::newRow("current size") << std::optional<int>(5) << 5;
    QTest::newRow("highest") << std::optional<int>(6) << 6;
}

void TestShellAndClose::showMode()
{
    QFETCH(std::optional<int>, given);
    QFETCH(int, used);
    auto windows = std::make_shared<FakeProcessWindows>();
    ShellAndClose runner(windows);
    QSignalSpy spy(&runner, &CommandRunner::finished);
    runner.start({helper()}, given);

    // Handed over at once, before any pass.
    QCOMPARE(windows->m_starts, 1);
    QCOMPARE(windows->m_startedMode, used);
    QVERIFY(windows->m_startedPid > 0);
    // The first pass looks for the window within the start; its end comes from the event loop.
    QCOMPARE(windows->m_findCalls, 1);
    QCOMPARE(spy.count(), 0);
    // The static function must give the same answer as the mode that was handed to the windows.
    QCOMPARE(ShellAndClose::effectiveShowMode(given), used);
    QVERIFY(spy.wait(hangGuard));
}

// The caption must begin with the word, in upper or lower case; text after it does not matter, but
// even a single blank before it does.
void TestShellAndClose::finishedCaptionGetsCloseRequest_data()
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

void TestShellAndClose::finishedCaptionGetsCloseRequest()
{
    QFETCH(QString, caption);
    QFETCH(bool, closes);
    auto windows = std::make_shared<FakeProcessWindows>();
    windows->m_caption = caption;
    ShellAndClose runner(windows);

    // The fake's close request ends the program; one that is never asked runs out its sleep.
    const QByteArray sleep = closes ? "20000" : "300";
    const auto result = runToEnd(runner, {helper(), "--sleep", sleep});
    QVERIFY(result);
    QVERIFY(windows->m_captionReads >= 1);
    if (closes) {
        // At least one, as a request may be repeated while the program is still ending.
        QVERIFY(result->closeRequests >= 1);
        QCOMPARE(result->signal, SIGTERM);
    } else {
        QCOMPARE(result->closeRequests, 0);
        QCOMPARE(result->code, 0);
    }
    // The result's count has to match the requests that really reached the windows.
    QCOMPARE(windows->m_closeRequests, result->closeRequests);
}

void TestShellAndClose::windowFoundLateIsKept()
{
    auto windows = std::make_shared<FakeProcessWindows>();
    windows->m_searchesBeforeFound = 2;
    // This caption asks for no close, so the helper lives through its whole sleep and leaves time
    // for many passes.
    windows->m_caption = QStringLiteral("Working");
    ShellAndClose runner(windows);
    const auto result = runToEnd(runner, {helper(), "--sleep", "600"});
    QVERIFY(result);
    // One search per pass until the third finds the window; none after that.
    QCOMPARE(windows->m_findCalls, std::min(result->passes, 3));
    // Reading starts in the pass that finds the window. Ten passes make 3 searches and 8 reads;
    // two passes make 2 searches and none.
    QCOMPARE(windows->m_captionReads, std::max(result->passes - 2, 0));
}

void TestShellAndClose::terminateEndsTheWholeGroup()
{
    // The shell's own child stands for an encoder's helper process.
    const QString pidFile = m_dir.filePath(QStringLiteral("grandchild.pid"));
    // The quotes keep blanks in the paths from splitting them. The shell stays in wait, so the
    // helper is a grandchild of the test.
    const QByteArray script =
        "'" + helper() + "' --pid-file '" + QFile::encodeName(pidFile) + "' --sleep 30000 & wait";
    ShellAndClose runner;
    QSignalSpy spy(&runner, &CommandRunner::finished);
    runner.start({"sh", "-c", script}, {});
    // The file shows that the grandchild is running; ending the shell sooner might leave nothing
    // to test.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), hangGuard);
    const pid_t grandchild = readPid(pidFile);
    QVERIFY(grandchild > 0);

    runner.terminate();
    QVERIFY(spy.wait(hangGuard));
    const auto result = spy.at(0).at(0).value<ProcessResult>();
    QCOMPARE(result.signal, SIGTERM);
    QCOMPARE(result.code, 128 + SIGTERM);
    // The shell's own end proves little: were only the shell signalled, the grandchild would sleep
    // on. It is not the runner's child to reap, so a zombie has to do.
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(grandchild), hangGuard);
}

void TestShellAndClose::terminateEscalates_data()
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
    // The grace here is 300000 ms, so SIGTERM in the result shows that the process was continued
    // and not killed.
    QTest::newRow("stopped: woken to its SIGTERM") << false << true << never << 1 << SIGTERM;
    QTest::newRow("stopped and deaf: killed after the grace")
        << true << true << 200ms << 1 << SIGKILL;
    // The grace cannot run out within the test, so the SIGKILL must come from the second call.
    QTest::newRow("second call kills at once") << true << false << never << 2 << SIGKILL;
}

void TestShellAndClose::terminateEscalates()
{
    QFETCH(bool, ignoresTerm);
    QFETCH(bool, stopped);
    QFETCH(std::chrono::milliseconds, grace);
    QFETCH(int, terminateCalls);
    QFETCH(int, endSignal);

    // A new directory for each row: the pid file signals that the helper is up, and one left by an
    // earlier row would end that wait too soon.
    const QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    QList<QByteArray> arguments{helper()};
    // Placed ahead of --pid-file, whose file the test takes as its sign to go on.
    if (ignoresTerm)
        arguments << "--ignore" << QByteArray::number(SIGTERM);
    arguments << "--pid-file" << QFile::encodeName(pidFile) << "--sleep"
              << "60000";
    ShellAndClose runner;
    runner.setTerminateGrace(grace);
    QSignalSpy spy(&runner, &CommandRunner::finished);
    runner.start(arguments, {});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), hangGuard);
    const pid_t pid = readPid(pidFile);
    QVERIFY(pid > 0);
    if (stopped) {
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        // kill() returns before the stop has taken effect, and terminate() must meet a process
        // that really is stopped.
        QTRY_COMPARE_WITH_TIMEOUT(processState(pid), 'T', hangGuard);
    }

    for (int i = 0; i < terminateCalls; ++i)
        runner.terminate();
    if (!spy.wait(hangGuard)) {
        ::kill(pid, SIGKILL); // not yet reaped, so the pid is still the helper's
        QFAIL("the program outlived terminate()");
    }
    QCOMPARE(spy.at(0).at(0).value<ProcessResult>().signal, endSignal);
    QVERIFY(!runner.isRunning());
}

// The runner goes away while its program sleeps. The destructor must return at once, the program
// must run on to its end, and it must still be reaped.
void TestShellAndClose::destroyingWhileRunningNeitherHangsNorLeavesZombie()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("orphan.pid"));
    const QString doneFile = m_dir.filePath(QStringLiteral("orphan.done"));
    QFile null(QStringLiteral("/dev/null"));
    QVERIFY(null.open(QIODevice::WriteOnly));
    // Declared before the runner, so they also cover output that is passed on after it is gone.
    const Redirect quietOut(STDOUT_FILENO, null.handle());
    const Redirect quietErr(STDERR_FILENO, null.handle());

    auto runner = std::make_unique<ShellAndClose>();
    // Writing to standard error after the runner is gone must not cost the program its life.
    runner->start({helper(), "--pid-file", QFile::encodeName(pidFile), "--sleep", "300", "--spam",
                   "8192", "--write", QFile::encodeName(doneFile), "1"},
                  {});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), hangGuard);
    const pid_t pid = readPid(pidFile);
    QVERIFY(pid > 0);

    runner.reset();
    // Checked straight after the reset: the helper still has most of its 300 ms to sleep, so a pid
    // already gone means that it was ended.
    QVERIFY2(!processGone(pid), "the program must not be killed");
    // A zombie would keep its pid and fail here, so something has to reap the program without the
    // runner.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), hangGuard);
    // The file is written after the output, so a helper that had died of SIGPIPE would not have
    // left it.
    QVERIFY(QFile::exists(doneFile));
}

void TestShellAndClose::stalledXServerDelaysNothing_data()
{
    QTest::addColumn<bool>("connectedFirst");
    QTest::newRow("stalled after a window was closed") << true;
    QTest::newRow("stalled before the first connection") << false;
}

void TestShellAndClose::stalledXServerDelaysNothing()
{
    // A stopped X server answers nothing, as one at the far end of a dead forwarded session.
    QFETCH(bool, connectedFirst);
    // Server, display and runner are destroyed in reverse order, so the runner goes first and the
    // server, woken by its destructor, goes last.
    PrivateXServer server;
    if (server.display().isEmpty())
        QSKIP("Xvfb could not be started here, so there is no X server to stall");
    const ScopedDisplay display(server.display());
    ShellAndClose runner; // the platform's own window search, on the private server
    if (connectedFirst) {
        // A window that the runner closes shows that its search has reached the server.
        const auto closed = runToEnd(runner, {helper(), "--window", "Finished - first",
                                              "--wait-close", QByteArray::number(hangGuard)});
        QVERIFY(closed);
        QCOMPARE(closed->exitCode, 0);
        QVERIFY(closed->closeRequests >= 1);
    }
    // The empty display was ruled out above, so there is a process to stop.
    server.stop();

    // While it stays stopped, one program's end is seen and the next is ended on request.
    const auto ended = runToEnd(runner, {helper(), "--sleep", "200", "--exit", "3"});
    QVERIFY(ended);
    QCOMPARE(ended->exitCode, 3);
    QSignalSpy spy(&runner, &CommandRunner::finished);
    // It sleeps for twice the guard time, so only terminate() can end it soon enough. No event
    // loop runs between the two calls.
    runner.start({helper(), "--sleep", "60000"}, {});
    runner.terminate();
    QVERIFY(spy.wait(hangGuard));
    QCOMPARE(spy.at(0).at(0).value<ProcessResult>().signal, SIGTERM);
}

// The first sleeps longer than the second, so they end in the reverse order of their starts.
// Different exit codes show whether a runner picks up the other's child.
void TestShellAndClose::severalRunnersAtOnce()
{
    ShellAndClose first;
    ShellAndClose second;
    QSignalSpy firstSpy(&first, &CommandRunner::finished);
    QSignalSpy secondSpy(&second, &CommandRunner::finished);
    first.start({helper(), "--sleep", "300", "--exit", "3"}, {});
    second.start({helper(), "--sleep", "100", "--exit", "4"}, {});
    QVERIFY(first.isRunning());
    QVERIFY(second.isRunning());

    QTRY_COMPARE_WITH_TIMEOUT(firstSpy.count() + secondSpy.count(), 2, hangGuard);
    QCOMPARE(firstSpy.at(0).at(0).value<ProcessResult>().code, 3);
    QCOMPARE(secondSpy.at(0).at(0).value<ProcessResult>().code, 4);
}

// The signals and timed waits need an event loop, but the test itself needs no display.
QTEST_GUILESS_MAIN(TestShellAndClose)
#include "tst_shell_and_close.moc"
