#pragma once

#include "engine/fs/directory_descriptors.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <utility>

#include <sys/types.h>

/// A run's claim on one directory it writes MP3s to: a directory of the run's own there (its
/// workspace, mode 0700, made by the run and checked after), where its encoders write their
/// temporaries, and a lock file inside it, held with an open-file-description lock for as long as
/// the claim lives. No one else can plant, swap or rename anything inside the workspace, nor
/// hold its lock. The kernel drops such a lock when its owner dies, however it dies, and NFS
/// carries it to the server, so a lock that can be taken proves that no run, on this host or
/// another, still owns the temporaries behind it. Several runs in one process hold their locks
/// apart from one another, as separate processes would.
///
/// Destroying the claim removes the lock file and the workspace; it must live until the run's
/// last temporary there is gone (renamed or removed).
class TemporaryOwnership
{
public:
    /// Takes a claim in the directory open as `directory`: nothing when no workspace can be made
    /// there, with `error` set to the errno. On a file system that has no locks the workspace is
    /// still made, unlocked: other runs then leave it alone, since they cannot tell whether its
    /// owner lives.
    static std::unique_ptr<TemporaryOwnership> claim(SharedDescriptor directory, int &error);
    ~TemporaryOwnership();
    TemporaryOwnership(const TemporaryOwnership &) = delete;
    TemporaryOwnership &operator=(const TemporaryOwnership &) = delete;

    /// False on a file system that has no locks.
    bool locked() const { return m_locked; }
    /// The workspace, open; its temporaries are named relative to it.
    const SharedDescriptor &workspace() const { return m_workspace; }
    /// The workspace's name in the claimed directory.
    const QByteArray &workspaceName() const { return m_workspaceName; }

private:
    TemporaryOwnership(SharedDescriptor directory, QByteArray workspaceName,
                       SharedDescriptor workspace, int lock, bool locked);

    SharedDescriptor m_directory;
    QByteArray m_workspaceName;
    SharedDescriptor m_workspace;
    int m_lock;
    bool m_locked;
};

/// What clearing a directory of dead runs' leftovers came to.
struct LeftoverCleanup
{
    /// Temporaries removed.
    quint64 removed = 0;
    /// Lock files of dead runs that someone else held a read lock on: no run takes one, so their
    /// runs are dead all the same, and their leftovers went with the rest.
    quint64 readLocksIgnored = 0;
};

/// Removes from the directory open as `directory` the leftovers that no live run owns: the
/// workspaces of dead runs (those whose lock can be taken, or that hold none), and the hidden
/// temporaries and lock files that earlier versions left beside the MP3s. Only what this user
/// owns is touched. A lock that a run holds, or a file system that has no locks, leaves a run's
/// temporaries in place.
LeftoverCleanup removeLeftoverTemporaries(int directory);

/// The claims of one run, one for each directory it writes MP3s to, by the directory's device
/// and inode: a directory reached again under another path (a bind mount) shares its claim.
class DirectoryClaims
{
public:
    /// What taking a claim came to.
    struct Claim
    {
        /// Held by every job of the directory until its temporary is gone; null when no claim
        /// could be had, and then `problem` says why no encoder may write there.
        std::shared_ptr<TemporaryOwnership> ownership;
        QString problem;
        /// What clearing dead runs' leftovers found, in a directory claimed anew.
        LeftoverCleanup leftovers;
    };

    /// The run's claim on the directory open as `directory`, taken the first time, when the
    /// directory is also cleared of dead runs' leftovers.
    Claim claim(const SharedDescriptor &directory);
    void clear() { m_claims.clear(); }

private:
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<TemporaryOwnership>> m_claims;
};
