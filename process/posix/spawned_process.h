#pragma once

#include <QByteArray>
#include <QList>
#include <QTimer>

#include <array>
#include <chrono>
#include <optional>

#include <sys/types.h>

#include "process/process_result.h"

/// One program started with posix_spawnp, as a runner needs it: in a process group of its own (so
/// that terminate() reaches whatever it starts in turn), with every signal at its default and none
/// blocked, standard input from the null device, and a pidfd that turns readable at its end.
class SpawnedProcess
{
public:
    SpawnedProcess();
    /// Leaves a program still running alone: neither signalled nor reaped.
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess &) = delete;
    SpawnedProcess &operator=(const SpawnedProcess &) = delete;

    /// Starts `arguments[0]`, looked up on PATH, with the whole list as its argument vector and
    /// `outputs` as its standard output and standard error. 0, or the error number of a start
    /// that failed. `inherited` are kept open in the program under their own numbers. Must not be
    /// called while a program is running.
    int spawn(const QList<QByteArray> &arguments, const std::array<int, 2> &outputs,
              const QList<int> &inherited = {});
    /// From a successful spawn() until release().
    bool isRunning() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    /// -1 where the system has no pidfds, or once dropped.
    int pidFd() const { return m_pidFd; }
    /// Closes the pidfd, for a caller that cannot watch it and notices the end otherwise.
    void dropPidFd();

    /// The wait status once the program has ended, and then reaped; -1 when someone else reaped
    /// it and nothing is known of its end; nullopt while it runs.
    std::optional<int> reapIfEnded();
    /// Fills in how the program ended from the wait status that reapIfEnded() gave.
    static void recordEnd(int status, ProcessResult &result);

    /// The first call asks the program's group to end (SIGTERM, then SIGCONT for a stopped one)
    /// and kills it when the program is still there after the grace; a further call kills at once.
    void terminate();
    /// Whether terminate() has been called for this program.
    bool terminating() const { return m_terminating; }
    /// Signals the program's group, and the program itself should it have left the group.
    void signalProgram(int signal);
    /// How long terminate() waits after SIGTERM before it kills; defaultTerminateGrace unless set.
    void setTerminateGrace(std::chrono::milliseconds grace) { m_terminateGrace = grace; }
    static constexpr std::chrono::milliseconds defaultTerminateGrace{3000};

    /// Forgets the program (reaped, or left to someone else): closes the pidfd, ends the grace.
    void release();

private:
    pid_t m_pid = -1;
    int m_pidFd = -1;
    bool m_terminating = false;
    std::chrono::milliseconds m_terminateGrace = defaultTerminateGrace;
    QTimer m_graceTimer;
};
