/*
 * Helpers for paths held as raw bytes, which become QString only as UTF-8 text.
 */
#include "engine/fs/native_path.h"

#include <algorithm>

#include <sys/stat.h>

QByteArray directoryPath(const QByteArray &directory)
{
    if (directory.endsWith('/'))
        return directory;
    return directory + '/';
}

QByteArray walkRoot(const QByteArray &directory)
{
    const QByteArray path = directoryPath(directory);
    // A leading "-" could pass for an option on a command line: "-live" becomes "./-live/".
    return path.startsWith('-') ? "./" + path : path;
}

QString displayPath(const QByteArray &path)
{
    // Bytes that are not valid UTF-8 become replacement characters, so nativePath cannot restore
    // such a path.
    return QString::fromUtf8(path);
}

QByteArray nativePath(const QString &text)
{
    return text.toUtf8();
}

QByteArray withoutTrailingSlash(const QByteArray &path)
{
    // The root "/" keeps its slash.
    return path.size() > 1 && path.endsWith('/') ? path.chopped(1) : path;
}

bool isDirectory(const QByteArray &path)
{
    struct stat status;
    return ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return (c & 0x80) == 0; });
}
