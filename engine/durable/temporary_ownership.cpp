#include "engine/durable/temporary_ownership.h"

#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "engine/durable/workspace_names.h"
#include "engine/fs/system_errors.h"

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

// Whether the lock that keeps `descriptor` from being locked is only a read lock: runs take
// write locks alone, so a read lock is someone else's, and no run holds the file.
bool heldForReadingOnly(int descriptor)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(descriptor, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_RDLCK;
}

// Whether `name`, relative to the directory `directory`, still names the file open as
// `descriptor`: a file removed (and perhaps made again) between its open and its lock is no
// longer the one that counts.
bool stillNamed(int directory, const char *name, int descriptor)
{
    struct stat open;
    struct stat named;
    return ::fstat(descriptor, &open) == 0
           && ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0
           && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void pauseBeforeRetry()
{
    timespec pause{0, ClaimRetryNs};
    ::nanosleep(&pause, nullptr);
}

// The names in the open directory `directory`, "." and ".." left out.
std::vector<QByteArray> namesIn(int directory)
{
    std::vector<QByteArray> names;
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(entries);
    return names;
}

// Opens the workspace `name` in `directory` when it is one of this user's, not a link.
int openOwnWorkspace(int directory, const QByteArray &name)
{
    const int workspace = ::openat(directory, name.constData(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat status;
    if (workspace >= 0 && (::fstat(workspace, &status) != 0 || status.st_uid != ::geteuid())) {
        ::close(workspace);
        return -1;
    }
    return workspace;
}

// Removes a dead run's workspace `name` from `directory` when its lock can be taken, or when it
// holds none (a run makes the lock file first, so such a workspace never held a temporary): the
// temporaries it held, or nothing when a live run still owns it.
quint64 removeDeadWorkspace(int directory, const QByteArray &name)
{
    const FileDescriptor workspace(openOwnWorkspace(directory, name));
    if (workspace.get() < 0)
        return 0;
    const FileDescriptor lock(
        ::openat(workspace.get(), WorkspaceLockName, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (lock.get() < 0 && errno != ENOENT)
        return 0;
    if (lock.get() >= 0
        && (lockWhole(lock.get()) != 0
            || !stillNamed(workspace.get(), WorkspaceLockName, lock.get())))
        return 0;
    quint64 removed = 0;
    for (const QByteArray &entry : namesIn(workspace.get())) {
        if (entry == WorkspaceLockName)
            continue;
        if (::unlinkat(workspace.get(), entry.constData(), 0) == 0)
            ++removed;
    }
    // Removed while the lock is still held, so that no other cleaner takes it meanwhile.
    ::unlinkat(workspace.get(), WorkspaceLockName, 0);
    ::unlinkat(directory, name.constData(), AT_REMOVEDIR);
    return removed;
}

// Makes the workspace `name` in `directory` and opens it, checked to be the run's alone. Null
// with `error` 0 when another attempt may do (the name is taken, or a cleaner took the workspace
// at once), else with the errno.
SharedDescriptor makeWorkspace(int directory, const QByteArray &name, int &error)
{
    error = 0;
    if (::mkdirat(directory, name.constData(), 0700) != 0) {
        // Someone else's name: another one is drawn.
        if (errno != EEXIST)
            error = errno;
        return nullptr;
    }
    // Checked after it was made: in a directory that others may write, what stands at the name
    // now may be something else.
    SharedDescriptor workspace = shareDescriptor(openOwnWorkspace(directory, name));
    // A cleaner beside it may take a workspace with no lock in it yet for a dead run's.
    if (!workspace && errno == ENOENT) {
        pauseBeforeRetry();
        return nullptr;
    }
    struct stat status;
    if (!workspace || ::fstat(workspace->get(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = errno != 0 ? errno : EEXIST;
        return nullptr;
    }
    // Whatever the umask or a set-group-ID parent made of it: ours alone.
    if ((status.st_mode & 07777) != 0700 && ::fchmod(workspace->get(), 0700) != 0) {
        error = errno;
        ::unlinkat(directory, name.constData(), AT_REMOVEDIR);
        return nullptr;
    }
    return workspace;
}

} // namespace

TemporaryOwnership::TemporaryOwnership(SharedDescriptor directory, QByteArray workspaceName,
                                       SharedDescriptor workspace, int lock, bool locked)
    : m_directory(std::move(directory))
    , m_workspaceName(std::move(workspaceName))
    , m_workspace(std::move(workspace))
    , m_lock(lock)
    , m_locked(locked)
{
}

std::unique_ptr<TemporaryOwnership> TemporaryOwnership::claim(SharedDescriptor directory,
                                                              int &error)
{
    const int at = directory->get();
    for (int attempt = 0; attempt < ClaimAttempts; ++attempt) {
        const QByteArray name = ::workspaceName(newRunToken());
        SharedDescriptor workspace = makeWorkspace(at, name, error);
        if (!workspace && error == 0)
            continue;
        if (!workspace)
            return nullptr;
        // Close-on-exec: an encoder that outlives its run must not keep the claim alive.
        const int lock = ::openat(workspace->get(), WorkspaceLockName,
                                  O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0) {
            // A cleaner took the workspace for a dead run's before its lock file was there.
            if (errno == ENOENT) {
                pauseBeforeRetry();
                continue;
            }
            error = errno;
            ::unlinkat(at, name.constData(), AT_REMOVEDIR);
            return nullptr;
        }
        const int lockError = lockWhole(lock);
        if (lockError == 0 && stillNamed(workspace->get(), WorkspaceLockName, lock))
            return std::unique_ptr<TemporaryOwnership>(new TemporaryOwnership(
                std::move(directory), name, std::move(workspace), lock, true));
        if (lockError != 0 && !isLockHeld(lockError))
            return std::unique_ptr<TemporaryOwnership>(new TemporaryOwnership(
                std::move(directory), name, std::move(workspace), lock, false));
        // A cleaner holds it, or has just removed it: it takes away a workspace with no
        // temporaries in it yet, and the next attempt makes a new one.
        ::close(lock);
        ::unlinkat(workspace->get(), WorkspaceLockName, 0);
        ::unlinkat(at, name.constData(), AT_REMOVEDIR);
        pauseBeforeRetry();
    }
    error = EAGAIN;
    return nullptr;
}

TemporaryOwnership::~TemporaryOwnership()
{
    // Removed while the lock is still held, so that no cleaner can take it for a dead run's.
    ::unlinkat(m_workspace->get(), WorkspaceLockName, 0);
    // Only the workspace itself, should something else have been put at its name.
    struct stat open;
    struct stat named;
    if (::fstat(m_workspace->get(), &open) == 0
        && ::fstatat(m_directory->get(), m_workspaceName.constData(), &named, AT_SYMLINK_NOFOLLOW)
               == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino)
        ::unlinkat(m_directory->get(), m_workspaceName.constData(), AT_REMOVEDIR);
    ::close(m_lock);
}

LeftoverCleanup removeLeftoverTemporaries(int directory)
{
    LeftoverCleanup cleanup;
    // An earlier version's temporaries of each owner; an owner seen only by its lock file has
    // none.
    std::map<QByteArray, std::vector<QByteArray>> temporaries;
    for (const QByteArray &name : namesIn(directory)) {
        const std::optional<TemporaryOwnerName> owner = temporaryOwnerName(name);
        if (!owner)
            continue;
        if (owner->kind == TemporaryOwnerName::Kind::Workspace) {
            cleanup.removed += removeDeadWorkspace(directory, name);
            continue;
        }
        std::vector<QByteArray> &names = temporaries[owner->owner];
        if (owner->kind == TemporaryOwnerName::Kind::Temporary)
            names.push_back(name);
    }

    const uid_t user = ::geteuid();
    const auto owned = [directory, user](const QByteArray &name) {
        struct stat status;
        return ::fstatat(directory, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
               && status.st_uid == user;
    };
    for (const auto &[owner, names] : temporaries) {
        const QByteArray lockName = lockNameOfOwner(owner);
        const FileDescriptor lock(::openat(directory, lockName.constData(),
                                           O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (lock.get() < 0) {
            // A run makes its lock file before its first temporary and removes it after its
            // last: temporaries without one have no owner left.
            if (errno != ENOENT)
                continue;
        } else if (struct stat status;
                   ::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode)
                   || status.st_uid != user
                   || !stillNamed(directory, lockName.constData(), lock.get())) {
            continue;
        } else if (const int error = lockWhole(lock.get()); error != 0) {
            // Held by a live run; or a file system without locks, where nobody can tell. A read
            // lock is no run's: anyone who may read the file can take one.
            if (!isLockHeld(error) || !heldForReadingOnly(lock.get()))
                continue;
            ++cleanup.readLocksIgnored;
        }
        for (const QByteArray &name : names) {
            if (owned(name) && ::unlinkat(directory, name.constData(), 0) == 0)
                ++cleanup.removed;
        }
        if (lock.get() >= 0)
            ::unlinkat(directory, lockName.constData(), 0);
    }
    return cleanup;
}

DirectoryClaims::Claim DirectoryClaims::claim(const SharedDescriptor &directory)
{
    using namespace Qt::StringLiterals;
    Claim result;
    const auto failed = [&result](int error) {
        result.problem =
            withError(u"cannot make a temporary directory in the MP3's directory"_s, error);
        return result;
    };
    struct stat status;
    if (!directory || ::fstat(directory->get(), &status) != 0)
        return failed(directory ? errno : EBADF);
    std::weak_ptr<TemporaryOwnership> &known = m_claims[{status.st_dev, status.st_ino}];
    if ((result.ownership = known.lock()))
        return result;
    int error = 0;
    std::unique_ptr<TemporaryOwnership> claimed = TemporaryOwnership::claim(directory, error);
    if (!claimed)
        return failed(error);
    result.ownership = std::move(claimed);
    known = result.ownership;
    result.leftovers = removeLeftoverTemporaries(directory->get());
    return result;
}
