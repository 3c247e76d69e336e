/*
 * Starts one program in its own process group and holds its pid and pidfd until release(). After
 * spawn(), reapIfEnded() is asked until it yields a status, recordEnd() turns that into a result,
 * and release() readies the object for the next program. Once the status is collected the pid may
 * be given to another process, so release() has to follow before anything is signalled.
 * terminate() works beside this path, with SIGTERM first and SIGKILL from the grace timer or a
 * second call.
 */
#include "process/posix/spawned_process.h"

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/posix/encoder_environment.h"

extern char **environ;

namespace {

// Everything posix_spawn needs, released on every path out.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

} // namespace

SpawnedProcess::SpawnedProcess()
{
    m_graceTimer.setSingleShot(true);
    QObject::connect(&m_graceTimer, &QTimer::timeout, &m_graceTimer, [this] {
        if (isRunning())
            signalProgram(SIGKILL);
    });
}

SpawnedProcess::~SpawnedProcess()
{
    if (m_pidFd >= 0)
        ::close(m_pidFd);
}

int SpawnedProcess::spawn(const QList<QByteArray> &arguments, const std::array<int, 2> &outputs,
                          const QList<int> &inherited)
{
    std::vector<char *> argv;
    argv.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    // The pointers borrow the bytes of `arguments`, which has to stay unchanged until the spawn
    // call returns. The list must not be empty, since argv[0] names the program.
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 lack the close-on-exec flag, so the program keeps 1 and 2 while the
    // pipes' original numbers close at exec.
    posix_spawn_file_actions_adddup2(&setup.actions, outputs[0], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, outputs[1], STDERR_FILENO);
    // A descriptor duplicated onto itself loses its close-on-exec flag in the child alone.
    for (const int descriptor : inherited) {
        // Numbers 0 to 2 are skipped because the actions above have already replaced them in the
        // child.
        if (descriptor > STDERR_FILENO)
            posix_spawn_file_actions_adddup2(&setup.actions, descriptor, descriptor);
    }

    // Ignored and blocked signals survive an exec. Without this reset, a program started while we
    // block or ignore SIGTERM would not react to terminate().
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    // Group 0 gives the child a group numbered like its own pid, which is what lets
    // signalProgram() address the group as -m_pid.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(
        &setup.attributes,
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

    // Kept in a local because envp points into its entries until the spawn call.
    const QList<QByteArray> environment = encoderEnvironment(environ);
    std::vector<char *> envp;
    envp.reserve(static_cast<std::size_t>(environment.size()) + 1);
    for (const QByteArray &entry : environment)
        envp.push_back(const_cast<char *>(entry.constData()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int error =
        posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error != 0)
        return error;
    m_pid = pid;
    m_terminating = false;
    // The child is not reaped yet, so the pid still names it even if it has ended. On failure this
    // holds -1, and the end is then found only by calling reapIfEnded().
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    return 0;
}

void SpawnedProcess::dropPidFd()
{
    if (m_pidFd >= 0)
        ::close(m_pidFd);
    m_pidFd = -1;
}

std::optional<int> SpawnedProcess::reapIfEnded()
{
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(m_pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return std::nullopt;
    // A failed wait, such as when the child was already reaped elsewhere, becomes -1, which
    // recordEnd() reads as an unknown end.
    return reaped < 0 ? -1 : status;
}

void SpawnedProcess::recordEnd(int status, ProcessResult &result)
{
    // An exit with 3 gives code 3; a death by SIGKILL, signal 9, gives code 137.
    if (status != -1 && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        result.code = result.exitCode;
    } else if (status != -1 && WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.code = 128 + result.signal;
    } else {
        result.code = -1; // someone else reaped it; nothing is known of its end
    }
}

void SpawnedProcess::terminate()
{
    if (!isRunning())
        return;
    if (m_terminating) {
        m_graceTimer.stop();
        signalProgram(SIGKILL);
        return;
    }
    m_terminating = true;
    // The TERM goes first, so that a stopped program wakes to it already pending.
    signalProgram(SIGTERM);
    signalProgram(SIGCONT);
    m_graceTimer.start(m_terminateGrace);
}

// Only while the program is not reaped does its number still name its group.
void SpawnedProcess::signalProgram(int signal)
{
    ::kill(-m_pid, signal);
    // A program that left its group for one of its own is still ours to end.
    if (::getpgid(m_pid) != m_pid)
        ::kill(m_pid, signal);
}

void SpawnedProcess::release()
{
    dropPidFd();
    // A grace timer left running could kill the next program started through this object.
    m_graceTimer.stop();
    m_terminating = false;
    m_pid = -1;
}
