#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <utility>

#include <sys/types.h>

/// A run's claim on the temporaries it writes into one directory: a lock file there, held with an
/// open-file-description lock for as long as the claim lives. The kernel drops such a lock when
/// its owner dies, however it dies, and NFS carries it to the server, so a lock that can be taken
/// proves that no run, on this host or another, still owns the temporaries it stands for. Several
/// runs in one process hold their locks apart from one another, as separate processes would.
///
/// Destroying the claim removes the lock file; it must live until the run's last temporary in the
/// directory is gone (renamed or removed).
class TemporaryOwnership
{
public:
    /// Takes the claim of the run `runToken` (of this process) in `directory` (ending in "/"):
    /// nothing when no lock file can be made there, with `error` set to the errno. On a file
    /// system that has no locks the lock file is still made and kept, unlocked: other runs then
    /// leave these temporaries alone, since they cannot tell whether their owner lives.
    static std::unique_ptr<TemporaryOwnership> claim(const QByteArray &directory, quint64 runToken,
                                                     int &error);
    ~TemporaryOwnership();
    TemporaryOwnership(const TemporaryOwnership &) = delete;
    TemporaryOwnership &operator=(const TemporaryOwnership &) = delete;

    /// False on a file system that has no locks.
    bool locked() const { return m_locked; }

private:
    TemporaryOwnership(QByteArray lockPath, int descriptor, bool locked);

    QByteArray m_lockPath;
    int m_descriptor;
    bool m_locked;
};

/// Removes the temporaries in `directory` (ending in "/") that no live run owns, and the lock
/// files of dead runs: those of a run whose lock file can be locked (its owner is gone) or that
/// has none at all. A lock that is held, or a file system that has no locks, leaves a run's
/// temporaries in place. Returns how many temporaries were removed.
quint64 removeLeftoverTemporaries(const QByteArray &directory);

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
        /// The leftovers of dead runs removed from a directory claimed anew.
        quint64 leftoversRemoved = 0;
    };

    /// The run's claim on `directory` (ending in "/"), taken the first time, when the directory
    /// is also cleared of dead runs' leftovers.
    Claim claim(const QByteArray &directory, quint64 runToken);
    void clear() { m_claims.clear(); }

private:
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<TemporaryOwnership>> m_claims;
};
