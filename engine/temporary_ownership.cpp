#include "engine/temporary_ownership.h"

#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "engine/file_descriptor.h"
#include "engine/mp3_target.h"
#include "engine/stable_storage.h"

namespace {

// A cleaner holds a lock it found free only for as long as it takes to remove a few files; a
// claim that meets it tries again, a little later, this many times.
constexpr int ClaimAttempts = 200;
constexpr long ClaimRetryNs = 1'000'000;

// Locks the whole file for writing, without waiting: 0, or the errno.
int lockWhole(int descriptor)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool isLockHeld(int error)
{
    return error == EAGAIN || error == EACCES;
}

// Whether `name`, relative to the directory `directoryDescriptor`, still names the file open as
// `descriptor`: a lock file removed (and perhaps made again) between its open and its lock is no
// longer the one that counts.
bool stillNamed(int directoryDescriptor, const QByteArray &name, int descriptor)
{
    struct stat open;
    struct stat named;
    return ::fstat(descriptor, &open) == 0
           && ::fstatat(directoryDescriptor, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
           && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

TemporaryOwnership::TemporaryOwnership(QByteArray lockPath, int descriptor, bool locked)
    : m_lockPath(std::move(lockPath))
    , m_descriptor(descriptor)
    , m_locked(locked)
{
}

std::unique_ptr<TemporaryOwnership> TemporaryOwnership::claim(const QByteArray &directory,
                                                              quint64 runToken, int &error)
{
    const QByteArray path = directory + temporaryLockName(runToken);
    for (int attempt = 0; attempt < ClaimAttempts; ++attempt) {
        // Close-on-exec: an encoder that outlives its run must not keep the claim alive.
        const int descriptor =
            ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (descriptor < 0) {
            error = errno;
            return nullptr;
        }
        const int lockError = lockWhole(descriptor);
        if (lockError == 0 && stillNamed(AT_FDCWD, path, descriptor))
            return std::unique_ptr<TemporaryOwnership>(
                new TemporaryOwnership(path, descriptor, true));
        if (lockError != 0 && !isLockHeld(lockError))
            return std::unique_ptr<TemporaryOwnership>(
                new TemporaryOwnership(path, descriptor, false));
        // A cleaner holds it, or has just removed it: it takes away a file with no temporaries
        // behind it yet, and the next attempt makes a new one.
        ::close(descriptor);
        timespec pause{0, ClaimRetryNs};
        ::nanosleep(&pause, nullptr);
    }
    error = EAGAIN;
    return nullptr;
}

TemporaryOwnership::~TemporaryOwnership()
{
    // Removed while the lock is still held, so that no cleaner can take it for a dead run's.
    ::unlink(m_lockPath.constData());
    ::close(m_descriptor);
}

quint64 removeLeftoverTemporaries(const QByteArray &directory)
{
    const FileDescriptor directoryDescriptor(
        ::open(directory.constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (directoryDescriptor.get() < 0)
        return 0;
    // The temporaries of each owner; an owner seen only by its lock file has none.
    std::map<QByteArray, std::vector<QByteArray>> temporaries;
    {
        const int listing = ::dup(directoryDescriptor.get());
        DIR *entries = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!entries) {
            if (listing >= 0)
                ::close(listing);
            return 0;
        }
        while (const dirent *entry = ::readdir(entries)) {
            const QByteArray name(entry->d_name);
            if (const std::optional<TemporaryOwnerName> owner = temporaryOwnerName(name)) {
                std::vector<QByteArray> &names = temporaries[owner->owner];
                if (!owner->lockFile)
                    names.push_back(name);
            }
        }
        ::closedir(entries);
    }

    quint64 removed = 0;
    const int at = directoryDescriptor.get();
    for (const auto &[owner, names] : temporaries) {
        const QByteArray lockName = lockNameOfOwner(owner);
        const FileDescriptor lock(
            ::openat(at, lockName.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (lock.get() < 0) {
            // A run makes its lock file before its first temporary and removes it after its
            // last: temporaries without one have no owner left.
            if (errno != ENOENT)
                continue;
        } else if (lockWhole(lock.get()) != 0 || !stillNamed(at, lockName, lock.get())) {
            // Held by a live run; or a file system without locks, where nobody can tell.
            continue;
        }
        for (const QByteArray &name : names) {
            if (::unlinkat(at, name.constData(), 0) == 0)
                ++removed;
        }
        if (lock.get() >= 0)
            ::unlinkat(at, lockName.constData(), 0);
    }
    return removed;
}

DirectoryClaims::Claim DirectoryClaims::claim(const QByteArray &directory, quint64 runToken)
{
    using namespace Qt::StringLiterals;
    Claim result;
    const auto failed = [&result](int error) {
        result.problem = withError(u"cannot make a lock file in the MP3's directory"_s, error);
        return result;
    };
    struct stat status;
    if (::stat(directory.constData(), &status) != 0)
        return failed(errno);
    std::weak_ptr<TemporaryOwnership> &known = m_claims[{status.st_dev, status.st_ino}];
    if ((result.ownership = known.lock()))
        return result;
    int error = 0;
    std::unique_ptr<TemporaryOwnership> claimed =
        TemporaryOwnership::claim(directory, runToken, error);
    if (!claimed)
        return failed(error);
    result.ownership = std::move(claimed);
    known = result.ownership;
    result.leftoversRemoved = removeLeftoverTemporaries(directory);
    return result;
}
