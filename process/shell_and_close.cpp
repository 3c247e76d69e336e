#include "process/shell_and_close.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include "process/process_windows.h"
#include "process/terminal_safe_filter.h"

extern char **environ;

namespace {

constexpr int passInterval = 100;
constexpr qsizetype outputTailSize = 4096;

bool captionSaysFinished(const QString &caption)
{
    return caption.startsWith(QStringLiteral("FINISHED"), Qt::CaseInsensitive);
}

// Passes a program's output on to one of our own streams. A stream whose reader has gone (as
// under `cantorel ... | head`) would raise SIGPIPE, which ends a process by default; so it is
// blocked here and the one the write raised is taken back.
void writeAll(int fd, const char *data, ssize_t size)
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &brokenPipe, &saved);
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE && !sigismember(&saved, SIGPIPE)) {
                const timespec noWait{};
                while (sigtimedwait(&brokenPipe, nullptr, &noWait) < 0 && errno == EINTR) {
                }
            }
            break; // our own stream is gone; the tail is still kept
        }
        data += written;
        size -= written;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// An output descriptor of a program left running, our own descriptor it passes on to (-1: read
// and dropped), and where the filter of what passes stands.
struct Relay
{
    int fd;
    int relayTo;
    TerminalSafeFilter safe;
};

// Passes the bytes on through the filter, so that a name the program prints cannot act on the
// user's terminal.
void relaySafely(int fd, TerminalSafeFilter &safe, QByteArrayView bytes, QByteArray &shown)
{
    shown.resize(0);
    safe.filter(bytes, shown);
    writeAll(fd, shown.constData(), shown.size());
}

void endRelay(int fd, TerminalSafeFilter &safe)
{
    QByteArray rest;
    safe.finish(rest);
    writeAll(fd, rest.constData(), rest.size());
}

// Passes a program's output on until the program closes it, as the event loop would have.
void relayToEnd(std::vector<Relay> relays)
{
    char buffer[4096];
    QByteArray shown;
    while (!relays.empty()) {
        std::vector<pollfd> ready;
        for (const Relay &relay : relays)
            ready.push_back({relay.fd, POLLIN, 0});
        if (::poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR)
            break;
        for (std::size_t i = ready.size(); i-- > 0;) {
            if (ready[i].revents == 0)
                continue;
            const ssize_t got = ::read(relays[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                if (relays[i].relayTo >= 0)
                    relaySafely(relays[i].relayTo, relays[i].safe, QByteArrayView(buffer, got),
                                shown);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (relays[i].relayTo >= 0)
                    endRelay(relays[i].relayTo, relays[i].safe);
                ::close(relays[i].fd);
                relays.erase(relays.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    for (const Relay &relay : relays)
        ::close(relay.fd);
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
    // One of the program's output streams: the read end of its pipe (-1 once the program has
    // closed it), our own stream it passes on to, where its tail is kept, and the filter of what
    // passes on.
    struct Output
    {
        int fd = -1;
        int relayTo = -1;
        QByteArray ProcessResult::*tail = nullptr;
        TerminalSafeFilter safe;
    };

    ShellAndClose *q = nullptr;
    std::shared_ptr<ProcessWindows> windows;

    bool running = false;
    pid_t pid = -1;
    int pidFd = -1;
    // Pipes, not our own streams: the program runs in a process group of its own, which the
    // terminal stops (with `stty tostop`) as soon as it writes to it.
    std::array<Output, 2> outputs{{{-1, STDOUT_FILENO, &ProcessResult::stdoutTail, {}},
                                   {-1, STDERR_FILENO, &ProcessResult::stderrTail, {}}}};
    QByteArray relayBuffer;
    // The pidfd and the output pipes of each program are watched through one epoll descriptor
    // made once: a start and an end register nothing with the event loop, and the end of the
    // output and the exit, when they come together, are handled in one wake-up.
    int epollFd = -1;
    QSocketNotifier eventsNotifier{QSocketNotifier::Read};
    QTimer passTimer;
    QTimer graceTimer;
    std::chrono::milliseconds terminateGrace = defaultTerminateGrace;
    bool terminating = false;
    // Taken from the runner at each start, so a change never splits one program's output.
    bool relayed = true;
    ProcessWindows::WindowId window = ProcessWindows::noWindow;
    ProcessResult result;

    int spawn(const QList<QByteArray> &arguments, const std::array<int, 2> &writeEnds);
    int watch(int fd, quint32 events);
    void unwatch(int fd);
    void eventsReady();
    void firstPass();
    void beginPass();
    void lookAtWindow();
    void endOfPassWait();
    bool reapIfEnded();
    void finish(int status);
    void signalProgram(int signal);
    bool outputOpen() const;
    void readOutputs();
    void readOutput(Output &output);
    void closeOutput(Output &output);
    void release();
};

ShellAndClose::ShellAndClose(std::shared_ptr<ProcessWindows> windows, QObject *parent)
    : CommandRunner(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    d->windows = std::move(windows);
    d->passTimer.setSingleShot(true);
    d->graceTimer.setSingleShot(true);
    d->eventsNotifier.setEnabled(false);
    connect(&d->passTimer, &QTimer::timeout, this, [this] { d->endOfPassWait(); });
    connect(&d->graceTimer, &QTimer::timeout, this, [this] {
        if (d->running)
            d->signalProgram(SIGKILL);
    });
    connect(&d->eventsNotifier, &QSocketNotifier::activated, this, [this] { d->eventsReady(); });
}

ShellAndClose::~ShellAndClose()
{
    const bool running = d->running;
    const pid_t pid = d->pid;
    // A program already told to end has no grace left to wait out.
    if (running && d->terminating)
        d->signalProgram(SIGKILL);
    // Otherwise the program runs on: it is never killed behind the user's back, and closing the
    // read end of an output pipe would kill it on its next write. So a thread of its own keeps
    // passing that output through and then reaps it, without holding up whoever destroys us.
    std::vector<Relay> relays;
    for (Private::Output &output : d->outputs) {
        if (running && output.fd >= 0) {
            d->unwatch(output.fd);
            // Output nobody asked to see is read and dropped, so the program never blocks on it.
            relays.push_back({std::exchange(output.fd, -1), d->relayed ? output.relayTo : -1,
                              std::exchange(output.safe, {})});
        }
    }
    d->release();
    d->eventsNotifier.setEnabled(false);
    if (d->epollFd >= 0)
        ::close(d->epollFd);
    if (!running)
        return;
    std::thread([pid, relays = std::move(relays)]() mutable {
        relayToEnd(std::move(relays));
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
    if (!d->running)
        return;
    if (d->terminating) {
        d->graceTimer.stop();
        d->signalProgram(SIGKILL);
        return;
    }
    d->terminating = true;
    // The TERM goes first, so that a stopped program wakes to it already pending.
    d->signalProgram(SIGTERM);
    d->signalProgram(SIGCONT);
    d->graceTimer.start(d->terminateGrace);
}

void ShellAndClose::setTerminateGrace(std::chrono::milliseconds grace)
{
    d->terminateGrace = grace;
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
    d->relayed = outputRelayed();

    int error = ENOENT;
    std::array<int, 2> readEnds{-1, -1};
    std::array<int, 2> writeEnds{-1, -1};
    if (d->epollFd < 0 && !arguments.isEmpty()) {
        d->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (d->epollFd >= 0) {
            d->eventsNotifier.setSocket(d->epollFd);
            d->eventsNotifier.setEnabled(true);
        }
    }
    if (!arguments.isEmpty()) {
        error = d->epollFd < 0 ? errno : 0;
        for (std::size_t i = 0; i < readEnds.size() && error == 0; ++i) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                error = errno;
                break;
            }
            readEnds[i] = fds[0];
            writeEnds[i] = fds[1];
        }
        if (error == 0)
            error = d->spawn(arguments, writeEnds);
    }
    for (int fd : writeEnds) {
        if (fd >= 0)
            ::close(fd);
    }

    if (error != 0) {
        for (int fd : readEnds) {
            if (fd >= 0)
                ::close(fd);
        }
        ProcessResult failed;
        failed.code = startFailureCode(error);
        failed.startError = error;
        QMetaObject::invokeMethod(
            this, [this, failed] { Q_EMIT finished(failed); }, Qt::QueuedConnection);
        return;
    }

    d->running = true;
    for (std::size_t i = 0; i < readEnds.size(); ++i) {
        d->outputs[i].fd = readEnds[i];
        d->outputs[i].safe = {};
        // The pipe is new, so its only flag is O_RDONLY: no need to read the flags first.
        ::fcntl(readEnds[i], F_SETFL, O_NONBLOCK);
        d->watch(readEnds[i], EPOLLIN); // should this fail, the passes still read it
    }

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

int ShellAndClose::Private::spawn(const QList<QByteArray> &arguments,
                                  const std::array<int, 2> &writeEnds)
{
    std::vector<char *> argv;
    argv.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (std::size_t i = 0; i < writeEnds.size(); ++i)
        posix_spawn_file_actions_adddup2(&setup.actions, writeEnds[i], outputs[i].relayTo);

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
    std::array<epoll_event, 3> events;
    int ready = 0;
    do {
        ready = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), 0);
    } while (ready < 0 && errno == EINTR);
    // Read all the batch says first: ending the program may start the next one, whose descriptors
    // can carry the numbers of the old ones.
    std::array<bool, 2> output{};
    bool ended = false;
    for (int i = 0; i < ready && running; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        for (std::size_t o = 0; o < outputs.size(); ++o)
            output[o] = output[o] || fd == outputs[o].fd;
        ended = ended || fd == pidFd;
    }
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        if (output[o])
            readOutput(outputs[o]);
    }
    if (ended)
        endOfPassWait();
    else if ((output[0] || output[1]) && !outputOpen() && running)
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
    readOutputs(); // nothing to read as a rule: the watch reads it as it comes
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
    readOutputs(); // all the program wrote is in the pipes by now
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

// Signals the program's process group while the program is not reaped, so that its number still
// names that group.
void ShellAndClose::Private::signalProgram(int signal)
{
    ::kill(-pid, signal);
    // A program that left its group for one of its own is still ours to end.
    if (::getpgid(pid) != pid)
        ::kill(pid, signal);
}

bool ShellAndClose::Private::outputOpen() const
{
    return outputs[0].fd >= 0 || outputs[1].fd >= 0;
}

void ShellAndClose::Private::readOutputs()
{
    for (Output &output : outputs)
        readOutput(output);
}

void ShellAndClose::Private::readOutput(Output &output)
{
    if (output.fd < 0)
        return;
    QByteArray &tail = result.*output.tail;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(output.fd, buffer, sizeof buffer);
        if (got > 0) {
            if (relayed)
                relaySafely(output.relayTo, output.safe, QByteArrayView(buffer, got), relayBuffer);
            Q_EMIT q->outputReceived(output.relayTo, QByteArray(buffer, got));
            tail.append(buffer, got);
            if (tail.size() > outputTailSize)
                tail.remove(0, tail.size() - outputTailSize);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || errno != EAGAIN)
            closeOutput(output);
        return;
    }
}

void ShellAndClose::Private::closeOutput(Output &output)
{
    if (output.fd >= 0) {
        unwatch(output.fd);
        ::close(output.fd);
        if (relayed)
            endRelay(output.relayTo, output.safe);
    }
    output.fd = -1;
}

void ShellAndClose::Private::release()
{
    passTimer.stop();
    if (pidFd >= 0) {
        unwatch(pidFd);
        ::close(pidFd);
    }
    pidFd = -1;
    for (Output &output : outputs)
        closeOutput(output);
    graceTimer.stop();
    terminating = false;
    running = false;
    pid = -1;
    window = ProcessWindows::noWindow;
}
