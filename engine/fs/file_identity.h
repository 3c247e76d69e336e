#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>
#include <time.h>

/// Which file a path named at one moment: enough to tell whether it is still the same file, with
/// the same contents as far as the file system says, at a later one.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    friend bool operator==(const FileIdentity &left, const FileIdentity &right)
    {
        return left.device == right.device && left.inode == right.inode && left.size == right.size
               && left.modified.tv_sec == right.modified.tv_sec
               && left.modified.tv_nsec == right.modified.tv_nsec;
    }
};

struct stat;

/// The identity of the file that `status` describes.
FileIdentity fileIdentityOf(const struct stat &status);

/// The identity of the file `path` names (following links), or nothing when there is none.
std::optional<FileIdentity> fileIdentity(const QByteArray &path);

/// What a look at a path found: the identity of the file it names, or the errno of the look.
struct FileLookup
{
    std::optional<FileIdentity> identity;
    int error = 0;
};

/// The identity of the file `path` names (following links), or why there is none.
FileLookup lookUpFile(const QByteArray &path);

/// Why a wave file that a look did not find, failing with `error`, cannot be encoded: `goneText`
/// when there is no such file (ENOENT, ENOTDIR), else the system's words ("wave path too long:
/// File name too long", "cannot look at the wave file: Permission denied").
QString waveLookupProblem(int error,
                          const QString &goneText = QStringLiteral("wave file vanished"));
