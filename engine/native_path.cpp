/*
 * Converts paths between native bytes and UTF-8 text; an empty directory gains a slash, becoming
 * "/".
 */
#include "engine/native_path.h"

QByteArray directoryPath(const QByteArray &directory)
{
    if (directory.endsWith('/'))
        return directory;
    return directory + '/';
}

QString displayPath(const QByteArray &path)
{
    return QString::fromUtf8(path);
}

QByteArray nativePath(const QString &text)
{
    return text.toUtf8();
}
