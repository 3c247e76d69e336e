/*
 * Carries a program's two output streams from their pipes to the callback, the relay and the kept
 * tail. open() makes the pipes, closeWriteEnds() drops our copies once the program has its own,
 * begin() makes the read ends non-blocking and watches them, and read() drains one until it is
 * empty or ended. Index 0 or 1 means the same stream in m_streams, m_writeEnds and m_tails. A
 * descriptor of -1 marks a closed end, so closing twice does nothing.
 */
#include "process/posix/output_pipes.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "process/posix/epoll_watch.h"

void writeAll(int fd, const char *data, qsizetype size)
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
            // A caller that had SIGPIPE blocked may have one of its own pending, so the signal is
            // taken back only when this function did the blocking. Left pending, it would strike
            // as soon as the old mask is restored.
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

void OutputRelay::pass(QByteArrayView bytes, QByteArray &shown)
{
    // Unlike clear(), this keeps the buffer's memory for the next chunk.
    shown.resize(0);
    safe.filter(bytes, shown);
    writeAll(relayTo, shown.constData(), shown.size());
}

void OutputRelay::finish()
{
    QByteArray rest;
    safe.finish(rest);
    writeAll(relayTo, rest.constData(), rest.size());
}

OutputPipes::OutputPipes(EpollWatch &events, Received received)
    : m_events(events)
    , m_received(std::move(received))
    , m_streams{{{-1, STDOUT_FILENO, {}}, {-1, STDERR_FILENO, {}}}}
{
}

OutputPipes::~OutputPipes()
{
    // Closing unwatches the read ends through m_events, so the EpollWatch has to outlive this
    // object.
    closeWriteEnds();
    close();
}

int OutputPipes::open()
{
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            // Saved first, because the closes below may change errno. When the second pipe fails,
            // they release the first one's two ends.
            const int error = errno;
            closeWriteEnds();
            discard();
            return error;
        }
        m_streams[i].fd = fds[0];
        m_writeEnds[i] = fds[1];
    }
    return 0;
}

void OutputPipes::closeWriteEnds()
{
    // As long as we hold a write end ourselves, the read end never reports end of file.
    for (int &fd : m_writeEnds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void OutputPipes::discard()
{
    for (OutputRelay &stream : m_streams) {
        if (stream.fd >= 0)
            ::close(stream.fd);
        stream.fd = -1;
    }
}

void OutputPipes::begin(bool relayed)
{
    m_relayed = relayed;
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        m_streams[i].safe = {};
        m_tails[i].clear();
        // The pipe is new, so its only flag is O_RDONLY: no need to read the flags first.
        ::fcntl(m_streams[i].fd, F_SETFL, O_NONBLOCK);
        m_events.watch(m_streams[i].fd, EPOLLIN); // should this fail, the passes still read it
    }
}

std::optional<std::size_t> OutputPipes::streamOf(int fd) const
{
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        // Closed streams hold -1, so without the first test an fd of -1 would match one of them.
        if (fd >= 0 && fd == m_streams[i].fd)
            return i;
    }
    return std::nullopt;
}

void OutputPipes::read(std::size_t stream)
{
    OutputRelay &relay = m_streams[stream];
    if (relay.fd < 0)
        return;
    QByteArray &tail = m_tails[stream];
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(relay.fd, buffer, sizeof buffer);
        if (got > 0) {
            if (m_relayed)
                relay.pass(QByteArrayView(buffer, got), m_shown);
            m_received(relay.relayTo, QByteArray(buffer, got));
            tail.append(buffer, got);
            // The oldest bytes go first: a tail of 4000 bytes that gains 1000 loses its first 904
            // and is back at 4096.
            if (tail.size() > tailSize)
                tail.remove(0, tail.size() - tailSize);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // EAGAIN means the pipe is empty but still open, so the stream stays watched; end of file
        // or another error closes it.
        if (got == 0 || errno != EAGAIN)
            closeStream(stream);
        return;
    }
}

void OutputPipes::readAll()
{
    for (std::size_t i = 0; i < m_streams.size(); ++i)
        read(i);
}

bool OutputPipes::isOpen() const
{
    return m_streams[0].fd >= 0 || m_streams[1].fd >= 0;
}

void OutputPipes::close()
{
    for (std::size_t i = 0; i < m_streams.size(); ++i)
        closeStream(i);
}

std::vector<OutputRelay> OutputPipes::handOver()
{
    std::vector<OutputRelay> open;
    for (OutputRelay &stream : m_streams) {
        if (stream.fd < 0)
            continue;
        m_events.unwatch(stream.fd);
        // Taking the descriptor leaves -1 behind, so a later close() passes over this stream. The
        // filter moves along in its current state, so a sequence split between two reads is still
        // judged as a whole.
        open.push_back({std::exchange(stream.fd, -1), m_relayed ? stream.relayTo : -1,
                        std::exchange(stream.safe, {})});
    }
    return open;
}

void OutputPipes::closeStream(std::size_t stream)
{
    OutputRelay &relay = m_streams[stream];
    if (relay.fd >= 0) {
        m_events.unwatch(relay.fd);
        ::close(relay.fd);
        if (m_relayed)
            relay.finish();
    }
    relay.fd = -1;
}
