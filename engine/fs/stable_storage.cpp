#include "engine/fs/stable_storage.h"

#include <cerrno>

#include <unistd.h>

int syncDescriptor(int descriptor)
{
    if (descriptor < 0)
        return EBADF;
    while (::fsync(descriptor) != 0) {
        if (errno == EINTR)
            continue;
        // Some file systems keep directories in a way that has nothing to flush apart from the
        // files.
        return errno == EINVAL || errno == ENOTSUP || errno == ENOSYS ? 0 : errno;
    }
    return 0;
}
