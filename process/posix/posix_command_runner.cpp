#include "process/posix/posix_command_runner.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

#include <QSocketNotifier>
#include <QTimer>

#include "process/finished_window_closer.h"
#include "process/posix/epoll_watch.h"
#include "process/posix/output_pipes.h"
#include "process/posix/reaper.h"
#include "process/posix/spawned_process.h"
#include "process/process_windows.h"

namespace {

constexpr int passInterval = 100;

} // namespace

struct PosixCommandRunner::Private
{
    explicit Private(PosixCommandRunner *runner, std::shared_ptr<ProcessWindows> windows)
        : q(runner)
        , pipes(events,
                [runner](int channel, const QByteArray &bytes) {
                    Q_EMIT runner->outputReceived(channel, bytes);
                })
        , closer(std::move(windows))
    {
    }

    PosixCommandRunner *q;
    // Declared before everything that watches through it, so it is closed after them.
    EpollWatch events;
    QSocketNotifier eventsNotifier{QSocketNotifier::Read};
    SpawnedProcess process;
    OutputPipes pipes;
    FinishedWindowCloser closer;
    QTimer passTimer;
    // Taken from the runner at each start, so a change never splits one program's output.
    bool relayed = true;
    ProcessResult result;

    bool openEvents();
    int spawn(const QList<QByteArray> &arguments, const QList<int> &inherited);
    void watchProgram();
    void eventsReady();
    void firstPass();
    void beginPass();
    void lookAtWindow();
    void endOfPassWait();
    bool reapIfEnded();
    void finish(int status);
    void release();
};

PosixCommandRunner::PosixCommandRunner(std::shared_ptr<ProcessWindows> windows, QObject *parent)
    : CommandRunner(parent)
    , d(std::make_unique<Private>(this, std::move(windows)))
{
    d->passTimer.setSingleShot(true);
    d->eventsNotifier.setEnabled(false);
    connect(&d->passTimer, &QTimer::timeout, this, [this] { d->endOfPassWait(); });
    connect(&d->eventsNotifier, &QSocketNotifier::activated, this, [this] { d->eventsReady(); });
}

PosixCommandRunner::~PosixCommandRunner()
{
    const bool running = d->process.isRunning();
    const pid_t pid = d->process.pid();
    // A program already told to end has no grace left to wait out.
    if (running && d->process.terminating())
        d->process.signalProgram(SIGKILL);
    // Otherwise the program runs on: it is never killed behind the user's back.
    std::vector<OutputRelay> relays = running ? d->pipes.handOver() : std::vector<OutputRelay>{};
    d->release();
    d->eventsNotifier.setEnabled(false);
    if (running)
        reapInBackground(pid, std::move(relays));
}

bool PosixCommandRunner::isRunning() const
{
    return d->process.isRunning();
}

void PosixCommandRunner::terminate()
{
    d->process.terminate();
}

void PosixCommandRunner::setTerminateGrace(std::chrono::milliseconds grace)
{
    d->process.setTerminateGrace(grace);
}

void PosixCommandRunner::start(const QList<QByteArray> &arguments)
{
    if (d->process.isRunning()) {
        qWarning("PosixCommandRunner::start called while a program is still running");
        return;
    }
    d->result = ProcessResult{};
    d->relayed = outputRelayed();
    const QList<int> inherited = takeInheritedDescriptors();
    if (const int error = arguments.isEmpty() ? ENOENT : d->spawn(arguments, inherited);
        error != 0) {
        ProcessResult failed;
        failed.code = startFailureCode(error);
        failed.startError = error;
        QMetaObject::invokeMethod(
            this, [this, failed] { Q_EMIT finished(failed); }, Qt::QueuedConnection);
        return;
    }
    d->watchProgram();
    d->closer.programStarted(d->process.pid());
    d->firstPass();
}

bool PosixCommandRunner::Private::openEvents()
{
    if (events.fd() >= 0)
        return true;
    if (!events.open())
        return false;
    eventsNotifier.setSocket(events.fd());
    eventsNotifier.setEnabled(true);
    return true;
}

int PosixCommandRunner::Private::spawn(const QList<QByteArray> &arguments,
                                       const QList<int> &inherited)
{
    if (!openEvents())
        return errno;
    if (const int error = pipes.open(); error != 0)
        return error;
    const int error = process.spawn(arguments, pipes.writeEnds(), inherited);
    pipes.closeWriteEnds();
    if (error != 0)
        pipes.discard();
    return error;
}

void PosixCommandRunner::Private::watchProgram()
{
    pipes.begin(relayed);
    // Once is enough: the pidfd stays readable after the end, and the end is handled once.
    if (process.pidFd() >= 0 && events.watch(process.pidFd(), EPOLLIN | EPOLLONESHOT) != 0)
        process.dropPidFd(); // the passes still notice the end, within one interval
}

void PosixCommandRunner::Private::eventsReady()
{
    std::array<epoll_event, 3> ready;
    const int count = events.takeReady(ready);
    // Read all the batch says first: ending the program may start the next one, whose descriptors
    // can carry the numbers of the old ones.
    std::array<bool, 2> output{};
    bool ended = false;
    for (int i = 0; i < count && process.isRunning(); ++i) {
        const int fd = ready[static_cast<std::size_t>(i)].data.fd;
        if (const auto stream = pipes.streamOf(fd))
            output[*stream] = true;
        ended = ended || fd == process.pidFd();
    }
    for (std::size_t stream = 0; stream < output.size(); ++stream) {
        if (output[stream])
            pipes.read(stream);
    }
    if (ended)
        endOfPassWait();
    else if ((output[0] || output[1]) && !pipes.isOpen() && process.isRunning())
        reapIfEnded(); // the end of the output comes just before the end of the program
}

// The first pass runs within the start, so a program's window can be found at once; the end it
// waits for is noticed from the event loop, through the pidfd, so `finished` is never emitted
// within start().
void PosixCommandRunner::Private::firstPass()
{
    ++result.passes;
    lookAtWindow();
    passTimer.start(passInterval);
}

// A pass looks at the window and then waits up to one interval for the end; the pidfd cuts that
// wait short, so the call ends with the pass in which the program ended.
void PosixCommandRunner::Private::beginPass()
{
    if (!process.isRunning())
        return;
    ++result.passes;
    pipes.readAll(); // nothing to read as a rule: the watch reads it as it comes
    lookAtWindow();
    if (reapIfEnded())
        return;
    passTimer.start(passInterval);
}

void PosixCommandRunner::Private::lookAtWindow()
{
    if (closer.look())
        ++result.closeRequests;
}

void PosixCommandRunner::Private::endOfPassWait()
{
    if (!process.isRunning())
        return;
    passTimer.stop();
    if (!reapIfEnded())
        beginPass();
}

bool PosixCommandRunner::Private::reapIfEnded()
{
    const std::optional<int> status = process.reapIfEnded();
    if (status)
        finish(*status);
    return status.has_value();
}

void PosixCommandRunner::Private::finish(int status)
{
    pipes.readAll(); // all the program wrote is in the pipes by now
    ProcessResult done = result;
    done.stdoutTail = pipes.stdoutTail();
    done.stderrTail = pipes.stderrTail();
    SpawnedProcess::recordEnd(status, done);
    release();
    Q_EMIT q->finished(done);
}

void PosixCommandRunner::Private::release()
{
    passTimer.stop();
    events.unwatch(process.pidFd());
    process.release();
    pipes.close();
    closer.programEnded();
}

CommandRunner *createPlatformCommandRunner(QObject *parent)
{
    return new PosixCommandRunner({}, parent);
}
