#pragma once

#include <QtGlobal>

#include <span>

#include <sys/epoll.h>

/// One epoll descriptor that a runner's program and its output pipes are watched through, made
/// once: a start and an end register nothing with the event loop, and the end of the output and
/// the exit, when they come together, are handled in one wake-up.
class EpollWatch
{
public:
    EpollWatch() = default;
    ~EpollWatch();
    EpollWatch(const EpollWatch &) = delete;
    EpollWatch &operator=(const EpollWatch &) = delete;

    /// Makes the descriptor unless it is there already; false (errno set) when it cannot be made.
    bool open();
    /// The descriptor that turns readable while a watched one is ready; -1 before open().
    int fd() const { return m_fd; }

    /// 0, or -1 with errno set.
    int watch(int fd, quint32 events);
    /// Ends the watch of `fd`. Closing a descriptor ends its watch only once no copy of it is left
    /// anywhere, such as in a child that another thread is starting; so call this before the close.
    void unwatch(int fd);
    /// The events that are ready now, without waiting; their count.
    int takeReady(std::span<epoll_event> events);

private:
    int m_fd = -1;
};
