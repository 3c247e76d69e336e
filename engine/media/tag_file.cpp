/*
 * Opens files for tag work and wraps them as TagLib streams, with the check for a regular file
 * made on the open descriptor, so a path swapped afterwards cannot change the answer.
 */
#include "engine/media/tag_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tfilestream.h>

namespace {

bool isRegularFile(int descriptor)
{
    struct stat status;
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

int openTagFile(const QByteArray &path, bool writable)
{
    const int descriptor = ::open(path.constData(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW
                                                        | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        // What O_NOFOLLOW met is no regular file, whatever it leads to.
        if (errno == ELOOP)
            errno = EINVAL;
        return -1;
    }
    if (!isRegularFile(descriptor)) {
        ::close(descriptor);
        // Set after close(), which may itself change errno.
        errno = EINVAL;
        return -1;
    }
    return descriptor;
}

std::unique_ptr<TagLib::FileStream> tagStream(int descriptor, bool writable)
{
    if (descriptor < 0 || !isRegularFile(descriptor))
        return nullptr;
    // TagLib closes the descriptor it is given, so it gets a duplicate and the caller's stays
    // open.
    const int duplicate = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return nullptr;
    auto stream = std::make_unique<TagLib::FileStream>(duplicate, !writable);
    if (!stream->isOpen()) {
        // TagLib closes only a descriptor it made a stream of.
        ::close(duplicate);
        return nullptr;
    }
    // TagLib may fall back to read-only when it cannot open for writing; destroying the stream
    // here closes the duplicate.
    if (writable && stream->readOnly())
        return nullptr;
    return stream;
}
