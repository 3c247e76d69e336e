#include "process/shell_and_close.h"

#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include "process/process_windows.h"

extern char **environ;

namespace {

constexpr int passInterval = 100;
constexpr qsizetype stderrTailSize = 4096;

bool captionSaysFinished(const QString &caption)
{
    return caption.startsWith(QStringLiteral("FINISHED"), Qt::CaseInsensitive);
}

void writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // our own standard error is gone; the tail is still kept
        }
        data += written;
        size -= written;
    }
}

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

struct ShellAndClose::Private
{
    ShellAndClose *q = nullptr;
    std::shared_ptr<ProcessWindows> windows;

    bool running = false;
    pid_t pid = -1;
    int pidFd = -1;
    int stderrFd = -1;
    // The pidfd and the standard error pipe of each program are watched through one epoll
    // descriptor made once: a start and an end register nothing with the event loop, and the end
    // of the output and the exit, when they come together, are handled in one wake-up.
    int epollFd = -1;
    QSocketNotifier eventsNotifier{QSocketNotifier::Read};
    QTimer passTimer;
    ProcessWindows::WindowId window = ProcessWindows::noWindow;
    ProcessResult result;

    int spawn(const QList<QByteArray> &arguments, int stderrWriteEnd);
    int watch(int fd, quint32 events);
    void unwatch(int fd);
    void eventsReady();
    void firstPass();
    void beginPass();
    void lookAtWindow();
    void endOfPassWait();
    bool reapIfEnded();
    void finish(int status);
    void readStderr();
    void closeStderr();
    void release();
};

ShellAndClose::ShellAndClose(std::shared_ptr<ProcessWindows> windows, QObject *parent)
    : CommandRunner(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    d->windows = std::move(windows);
    d->passTimer.setSingleShot(true);
    d->eventsNotifier.setEnabled(false);
    connect(&d->passTimer, &QTimer::timeout, this, [this] { d->endOfPassWait(); });
    connect(&d->eventsNotifier, &QSocketNotifier::activated, this, [this] { d->eventsReady(); });
}

ShellAndClose::~ShellAndClose()
{
    const bool running = d->running;
    const pid_t pid = d->pid;
    // The program runs on: it is never killed behind the user's back, and closing the read end
    // of its standard error would kill it on its next write. So a thread of its own keeps passing
    // that output through and then reaps it, without holding up whoever destroys us.
    const int stderrFd = running ? std::exchange(d->stderrFd, -1) : -1;
    d->unwatch(stderrFd);
    d->release();
    d->eventsNotifier.setEnabled(false);
    if (d->epollFd >= 0)
        ::close(d->epollFd);
    if (!running)
        return;
    if (stderrFd >= 0)
        ::fcntl(stderrFd, F_SETFL, ::fcntl(stderrFd, F_GETFL) & ~O_NONBLOCK);
    std::thread([pid, stderrFd] {
        if (stderrFd >= 0) {
            char buffer[4096];
            for (;;) {
                const ssize_t got = ::read(stderrFd, buffer, sizeof buffer);
                if (got > 0)
                    writeAll(STDERR_FILENO, buffer, got);
                else if (got == 0 || errno != EINTR)
                    break;
            }
            ::close(stderrFd);
        }
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

int ShellAndClose::effectiveShowMode(std::optional<int> showMode)
{
    if (!showMode || *showMode < 0 || *showMode > 6)
        return 6;
    return *showMode;
}

bool ShellAndClose::isRunning() const
{
    return d->running;
}

void ShellAndClose::terminate()
{
    if (d->running)
        ::kill(-d->pid, SIGTERM);
}

void ShellAndClose::start(const QList<QByteArray> &arguments, std::optional<int> showMode)
{
    if (d->running) {
        qWarning("ShellAndClose::start called while a program is still running");
        return;
    }
    const int mode = effectiveShowMode(showMode);
    d->result = ProcessResult{};
    d->window = ProcessWindows::noWindow;

    int error = ENOENT;
    int pipeFds[2] = {-1, -1};
    if (d->epollFd < 0 && !arguments.isEmpty()) {
        d->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (d->epollFd >= 0) {
            d->eventsNotifier.setSocket(d->epollFd);
            d->eventsNotifier.setEnabled(true);
        }
    }
    if (!arguments.isEmpty()) {
        if (d->epollFd < 0)
            error = errno;
        else if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            error = errno;
        else
            error = d->spawn(arguments, pipeFds[1]);
    }
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);

    if (error != 0) {
        if (pipeFds[0] >= 0)
            ::close(pipeFds[0]);
        ProcessResult failed;
        failed.code = startFailureCode(error);
        failed.startError = error;
        QMetaObject::invokeMethod(
            this, [this, failed] { Q_EMIT finished(failed); }, Qt::QueuedConnection);
        return;
    }

    d->running = true;
    d->stderrFd = pipeFds[0];
    // The pipe is new, so its only flag is O_RDONLY: no need to read the flags first.
    ::fcntl(d->stderrFd, F_SETFL, O_NONBLOCK);
    d->watch(d->stderrFd, EPOLLIN); // should this fail, the passes still read it

    d->pidFd = static_cast<int>(::syscall(SYS_pidfd_open, d->pid, 0));
    // Once is enough: the pidfd stays readable after the end, and the end is handled once.
    if (d->pidFd >= 0 && d->watch(d->pidFd, EPOLLIN | EPOLLONESHOT) != 0) {
        ::close(d->pidFd);
        d->pidFd = -1; // the passes still notice the end, within one interval
    }

    if (!d->windows)
        d->windows = createPlatformWindows();
    d->windows->programStarted(d->pid, mode);
    d->firstPass();
}

int ShellAndClose::Private::spawn(const QList<QByteArray> &arguments, int stderrWriteEnd)
{
    std::vector<char *> argv;
    argv.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, stderrWriteEnd, STDERR_FILENO);

    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    // Its own process group, so that terminate() reaches whatever the program starts in turn.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(
        &setup.attributes,
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

    return posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
}

int ShellAndClose::Private::watch(int fd, quint32 events)
{
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
}

// Closing a descriptor ends its watch only once no copy of it is left anywhere, such as in a child
// that another thread is starting; so each watch is ended by hand before the close.
void ShellAndClose::Private::unwatch(int fd)
{
    if (fd >= 0 && epollFd >= 0)
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
}

void ShellAndClose::Private::eventsReady()
{
    epoll_event events[2];
    int ready = 0;
    do {
        ready = ::epoll_wait(epollFd, events, 2, 0);
    } while (ready < 0 && errno == EINTR);
    // Read all the batch says first: ending the program may start the next one, whose descriptors
    // can carry the numbers of the old ones.
    bool output = false;
    bool ended = false;
    for (int i = 0; i < ready; ++i) {
        if (running && events[i].data.fd == stderrFd)
            output = true;
        else if (running && events[i].data.fd == pidFd)
            ended = true;
    }
    if (output)
        readStderr();
    if (ended)
        endOfPassWait();
    else if (output && stderrFd < 0 && running)
        reapIfEnded(); // the end of the output comes just before the end of the program
}

// The first pass runs within the start, so a program's window can be found at once; the end it
// waits for is noticed from the event loop, through the pidfd, so `finished` is never emitted
// within start().
void ShellAndClose::Private::firstPass()
{
    ++result.passes;
    lookAtWindow();
    passTimer.start(passInterval);
}

// A pass looks at the window and then waits up to one interval for the end; the pidfd cuts that
// wait short, so the call ends with the pass in which the program ended.
void ShellAndClose::Private::beginPass()
{
    if (!running)
        return;
    ++result.passes;
    readStderr(); // nothing to read as a rule: the watch reads it as it comes
    lookAtWindow();
    if (reapIfEnded())
        return;
    passTimer.start(passInterval);
}

void ShellAndClose::Private::lookAtWindow()
{
    if (window == ProcessWindows::noWindow)
        window = windows->findWindow(pid);
    if (window != ProcessWindows::noWindow && captionSaysFinished(windows->caption(window))) {
        windows->requestClose(window);
        ++result.closeRequests;
    }
}

void ShellAndClose::Private::endOfPassWait()
{
    if (!running)
        return;
    passTimer.stop();
    if (!reapIfEnded())
        beginPass();
}

bool ShellAndClose::Private::reapIfEnded()
{
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;
    if (reaped < 0)
        status = -1; // someone else reaped it; nothing is known of its end
    finish(status);
    return true;
}

void ShellAndClose::Private::finish(int status)
{
    readStderr(); // all the program wrote is in the pipe by now
    ProcessResult done = result;
    if (status != -1 && WIFEXITED(status)) {
        done.exitCode = WEXITSTATUS(status);
        done.code = done.exitCode;
    } else if (status != -1 && WIFSIGNALED(status)) {
        done.signal = WTERMSIG(status);
        done.code = 128 + done.signal;
    } else {
        done.code = -1;
    }
    release();
    Q_EMIT q->finished(done);
}

void ShellAndClose::Private::readStderr()
{
    if (stderrFd < 0)
        return;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(stderrFd, buffer, sizeof buffer);
        if (got > 0) {
            writeAll(STDERR_FILENO, buffer, got);
            result.stderrTail.append(buffer, got);
            if (result.stderrTail.size() > stderrTailSize)
                result.stderrTail.remove(0, result.stderrTail.size() - stderrTailSize);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || errno != EAGAIN)
            closeStderr();
        return;
    }
}

void ShellAndClose::Private::closeStderr()
{
    if (stderrFd >= 0) {
        unwatch(stderrFd);
        ::close(stderrFd);
    }
    stderrFd = -1;
}

void ShellAndClose::Private::release()
{
    passTimer.stop();
    if (pidFd >= 0) {
        unwatch(pidFd);
        ::close(pidFd);
    }
    pidFd = -1;
    closeStderr();
    running = false;
    pid = -1;
    window = ProcessWindows::noWindow;
}
