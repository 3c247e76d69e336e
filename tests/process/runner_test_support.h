#pragma once

// What the tests of the runner and its parts share: the helper program, a wait for a start's end,
// redirections of our own streams, and a look at processes and X servers from outside.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include "process/command_runner.h"

namespace runner_test {

inline constexpr int hangGuard = 30000;

inline QByteArray helper()
{
    return QByteArrayLiteral(CANTOREL_TEST_HELPER);
}

// Waits for the one `finished` of a start; nullopt when it never comes.
inline std::optional<ProcessResult> runToEnd(CommandRunner &runner,
                                             const QList<QByteArray> &arguments)
{
    QSignalSpy spy(&runner, &CommandRunner::finished);
    runner.start(arguments);
    if (!spy.wait(hangGuard) || spy.count() != 1)
        return std::nullopt;
    return spy.at(0).at(0).value<ProcessResult>();
}

// Points one of our own descriptors somewhere else for the length of a scope.
class Redirect
{
public:
    Redirect(int fd, int target)
        : m_fd(fd)
        , m_saved(::dup(fd))
    {
        std::fflush(nullptr);
        ::dup2(target, fd);
    }
    ~Redirect()
    {
        std::fflush(nullptr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
    }
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;

private:
    int m_fd;
    int m_saved;
};

inline bool processGone(pid_t pid)
{
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// The state letter of /proc/PID/stat ('T' stopped, 'Z' zombie), or 0 when there is none.
inline char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype afterName = text.lastIndexOf(')');
    return afterName >= 0 && afterName + 2 < text.size() ? text.at(afterName + 2) : '?';
}

// A process whose parent has died may be left to an init that never reaps it; a zombie has
// ended all the same.
inline bool processEnded(pid_t pid)
{
    if (processGone(pid))
        return true;
    const char state = processState(pid);
    return state == 0 || state == 'Z';
}

inline pid_t readPid(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<pid_t>(input.readAll().trimmed().toInt());
}

// An X server of the test's own, which the test may stop. It is woken and ended on the way out,
// and dies with the test should the test itself hang.
class PrivateXServer
{
public:
    PrivateXServer()
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                                QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        // The display number comes once the server takes connections.
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(hangGuard);
        bool ok = false;
        const QByteArray number = m_process.readLine().trimmed();
        if (number.toInt(&ok) >= 0 && ok)
            m_display = ':' + number;
    }
    ~PrivateXServer()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        resume();
        m_process.terminate();
        if (!m_process.waitForFinished(hangGuard))
            m_process.kill();
    }
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    /// As DISPLAY names it; empty when the server did not start.
    QByteArray display() const { return m_display; }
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
    explicit ScopedDisplay(const QByteArray &display)
        : m_had(qEnvironmentVariableIsSet("DISPLAY"))
        , m_saved(qgetenv("DISPLAY"))
    {
        qputenv("DISPLAY", display);
    }
    ~ScopedDisplay()
    {
        if (m_had)
            qputenv("DISPLAY", m_saved);
        else
            qunsetenv("DISPLAY");
    }
    ScopedDisplay(const ScopedDisplay &) = delete;
    ScopedDisplay &operator=(const ScopedDisplay &) = delete;

private:
    bool m_had;
    QByteArray m_saved;
};

} // namespace runner_test
