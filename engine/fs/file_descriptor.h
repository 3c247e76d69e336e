#pragma once

#include <cerrno>
#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

/// A file descriptor that is closed on every path out of the scope that opened it.
class FileDescriptor
{
public:
    explicit FileDescriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~FileDescriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

/// Reads up to `size` bytes at `offset` of the open file `descriptor` into `data`, going on after
/// short reads and interruptions: the number read, less than `size` only at the end of the file,
/// or -1 on an error.
inline ssize_t readAtMost(int descriptor, off_t offset, char *data, std::size_t size)
{
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = ::pread(descriptor, data + total, size - total, offset + off_t(total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += std::size_t(got);
    }
    return ssize_t(total);
}
