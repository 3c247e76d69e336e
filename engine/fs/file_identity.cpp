/*
 * Turns the result of a stat into an identity to compare later, or its errno into a message.
 */
#include "engine/fs/file_identity.h"

#include <cerrno>

#include <sys/stat.h>

#include "engine/fs/system_errors.h"

using namespace Qt::StringLiterals;

FileIdentity fileIdentityOf(const struct stat &status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

std::optional<FileIdentity> fileIdentity(const QByteArray &path)
{
    // Drops the errno; lookUpFile keeps it for waveLookupProblem.
    return lookUpFile(path).identity;
}

FileLookup lookUpFile(const QByteArray &path)
{
    struct stat status;
    if (::stat(path.constData(), &status) != 0)
        return {std::nullopt, errno};
    return {fileIdentityOf(status)};
}

QString waveLookupProblem(int error, const QString &goneText)
{
    // ENOTDIR means that a parent in the path is no directory, so the file cannot be there either.
    if (error == ENOENT || error == ENOTDIR)
        return goneText;
    if (error == ENAMETOOLONG)
        return withError(u"wave path too long"_s, error);
    return withError(u"cannot look at the wave file"_s, error);
}
