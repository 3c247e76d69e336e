#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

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

/// Makes the directory at `path` and its parents, each with mode 0755 (less the umask); one that is
/// there already is left as it is.
inline void makeDirectories(const QByteArray &path)
{
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0755);
    ::mkdir(path.constData(), 0755);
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

// Builds a tree from entries such as "f:a.wav" (empty file), "n:a.mp3" (a file of one byte),
// "d:sub" (directory), "p:x.wav" (FIFO) and "l:alias.wav>a.wav" (symbolic link); directories come
// before what they hold.
inline bool makeTree(const QByteArray &root, const QList<QByteArray> &entries)
{
    for (const QByteArray &entry : entries) {
        const QByteArray rest = entry.mid(2);
        const qsizetype arrow = rest.indexOf('>');
        const QByteArray name = arrow < 0 ? rest : rest.left(arrow);
        const QByteArray path = root + '/' + name;
        int result = -1;
        switch (entry[0]) {
        case 'f':
            result = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            result = result >= 0 ? ::close(result) : result;
            break;
        case 'n':
            result = writeFile(path, "x") ? 0 : -1;
            break;
        case 'd':
            result = ::mkdir(path.constData(), 0755);
            break;
        case 'p':
            result = ::mkfifo(path.constData(), 0644);
            break;
        case 'l':
            result = ::symlink(rest.mid(arrow + 1).constData(), path.constData());
            break;
        }
        if (result != 0) {
            qWarning("cannot make %s", entry.constData());
            return false;
        }
    }
    return true;
}
