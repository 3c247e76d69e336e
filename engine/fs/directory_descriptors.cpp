/*
 * Opens and makes directories relative to one that is already open, refusing links at each step. A
 * single openat2 call resolves the whole path where the kernel has it; without it, and whenever
 * directories are to be made, openByNames goes down one name at a time. The first ENOSYS sets a
 * process-wide flag, so later opens skip the call. The caller owns the descriptor returned and may
 * hand it to shareDescriptor.
 */
#include "engine/fs/directory_descriptors.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

// Kernels before 5.6 have no openat2; they walk name by name instead.
std::atomic<bool> noOpenat2{false};

bool isSpecialName(QByteArrayView name)
{
    return name.isEmpty() || name == "." || name == "..";
}

// Walks `relative` one name at a time from `base`; with `make`, each missing directory is made.
int openByNames(int base, QByteArrayView relative, bool make)
{
    // A duplicate, so that the loop can close each directory it leaves while the caller's `base`
    // stays open. For an empty path the duplicate itself is the result.
    int current = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    qsizetype start = 0;
    while (current >= 0 && start < relative.size()) {
        qsizetype end = relative.indexOf('/', start);
        if (end < 0)
            end = relative.size();
        const QByteArray name = relative.sliced(start, end - start).toByteArray();
        start = end + 1;
        // Doubled or trailing slashes give empty names: "a//b/" opens a, then b.
        if (name.isEmpty())
            continue;
        if (isSpecialName(name)) {
            ::close(current);
            errno = EINVAL;
            return -1;
        }
        // EEXIST may also mean a file or a link of that name; the openat below then fails on it.
        if (make && ::mkdirat(current, name.constData(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(current);
            errno = error;
            return -1;
        }
        const int next = ::openat(current, name.constData(), DirectoryFlags);
        // Closing the parent may change errno, and the caller needs the one from openat.
        const int error = errno;
        ::close(current);
        errno = error;
        current = next;
    }
    return current;
}

} // namespace

SharedDescriptor shareDescriptor(int descriptor)
{
    if (descriptor < 0)
        return nullptr;
    return std::make_shared<const FileDescriptor>(descriptor);
}

int openDirectoryBeneath(int base, QByteArrayView relative)
{
    while (relative.endsWith('/'))
        relative.chop(1);
    if (relative.isEmpty() || noOpenat2.load(std::memory_order_relaxed))
        return openByNames(base, relative, false);
    const QByteArray path = relative.toByteArray();
    open_how how{};
    how.flags = DirectoryFlags;
    // Beneath: a ".." cannot climb out; no links, magic ones included.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened = ::syscall(SYS_openat2, base, path.constData(), &how, sizeof how);
    if (opened < 0 && errno == ENOSYS) {
        noOpenat2.store(true, std::memory_order_relaxed);
        return openByNames(base, relative, false);
    }
    return int(opened);
}

int makeDirectoriesBeneath(int base, QByteArrayView relative)
{
    return openByNames(base, relative, true);
}

QByteArray descriptorPath(int descriptor)
{
    return "/proc/self/fd/" + QByteArray::number(descriptor);
}

QByteArray descriptorPath(int directory, QByteArrayView name)
{
    QByteArray path = descriptorPath(directory) + '/';
    path.append(name);
    return path;
}
