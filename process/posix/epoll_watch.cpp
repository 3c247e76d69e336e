/*
 * Wraps one epoll descriptor for its owner: open() has to succeed before watch() or takeReady()
 * can work, while unwatch() does nothing until then.
 */
#include "process/posix/epoll_watch.h"

#include <cerrno>

#include <unistd.h>

EpollWatch::~EpollWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool EpollWatch::open()
{
    if (m_fd < 0)
        m_fd = ::epoll_create1(EPOLL_CLOEXEC);
    return m_fd >= 0;
}

int EpollWatch::watch(int fd, quint32 events)
{
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &event);
}

void EpollWatch::unwatch(int fd)
{
    if (fd >= 0 && m_fd >= 0)
        ::epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr);
}

int EpollWatch::takeReady(std::span<epoll_event> events)
{
    int ready = 0;
    do {
        // The zero timeout makes this a poll; on failure -1 is returned, so a loop bounded by the
        // count handles nothing.
        ready = ::epoll_wait(m_fd, events.data(), static_cast<int>(events.size()), 0);
    } while (ready < 0 && errno == EINTR);
    return ready;
}
