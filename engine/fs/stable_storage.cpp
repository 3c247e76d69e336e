#include "engine/fs/stable_storage.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "engine/fs/file_descriptor.h"

namespace {

int flush(int descriptor)
{
    if (descriptor < 0)
        return errno;
    while (::fsync(descriptor) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

bool flushesAlone(int error)
{
    // Some file systems keep directories in a way that has nothing to flush apart from the files.
    return error == EINVAL || error == ENOTSUP || error == ENOSYS;
}

} // namespace

int syncDescriptor(int descriptor)
{
    const int error = flush(descriptor);
    return flushesAlone(error) ? 0 : error;
}

int syncFile(const QByteArray &path)
{
    // Without waiting on a FIFO that took the file's name.
    const FileDescriptor file(
        ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    return flush(file.get());
}

int syncOpenFile(int descriptor)
{
    if (descriptor < 0)
        return EBADF;
    return flush(descriptor);
}

int syncDirectory(const QByteArray &path)
{
    const FileDescriptor directory(
        ::open(path.isEmpty() ? "." : path.constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    const int error = flush(directory.get());
    return flushesAlone(error) ? 0 : error;
}
