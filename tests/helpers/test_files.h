#pragma once

#include <QByteArray>

#include <cstdio>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// Files named by bytes, for tests whose names need not be UTF-8: QFile and QTemporaryDir take
// paths as QString and cannot name them.

/// Writes `content` to the file at `path`, made with mode 0644 (less the umask) or emptied first;
/// false when it could not be written whole.
inline bool writeFile(const QByteArray &path, const QByteArray &content)
{
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    const bool written =
        ::write(file, content.constData(), size_t(content.size())) == ssize_t(content.size());
    return ::close(file) == 0 && written;
}

/// Removes `root` and all under it; symbolic links go, not what they lead to. Goes on past an
/// entry that cannot be removed, and warns when anything is left.
inline void removeTree(const QByteArray &root)
{
    const auto remove = [](const char *path, const struct stat *, int, FTW *) {
        ::remove(path);
        return 0;
    };
    struct stat status;
    if (::nftw(root.constData(), remove, 16, FTW_DEPTH | FTW_PHYS) != 0
        || ::lstat(root.constData(), &status) == 0)
        qWarning("cannot remove %s", root.constData());
}
