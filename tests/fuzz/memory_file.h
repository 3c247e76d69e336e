#pragma once

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#include <QByteArray>

// The parsers read files by path. One anonymous file in memory, refilled for every input and
// reached through its /proc/self/fd path, costs no disk and leaves nothing behind.
class MemoryFile
{
public:
    MemoryFile()
        : m_descriptor(::memfd_create("fuzz-input", MFD_CLOEXEC))
    {
        if (m_descriptor < 0)
            std::abort();
        m_path = "/proc/self/fd/" + QByteArray::number(m_descriptor);
    }
    ~MemoryFile() { ::close(m_descriptor); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    /// Makes the file hold exactly these bytes; returns its path.
    const QByteArray &fill(const uint8_t *data, size_t size)
    {
        if (::ftruncate(m_descriptor, 0) != 0)
            std::abort();
        size_t written = 0;
        while (written < size) {
            const ssize_t got =
                ::pwrite(m_descriptor, data + written, size - written, off_t(written));
            if (got <= 0)
                std::abort();
            written += size_t(got);
        }
        return m_path;
    }

    int descriptor() const { return m_descriptor; }

private:
    int m_descriptor;
    QByteArray m_path;
};
