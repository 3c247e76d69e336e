#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Paths are carried as the file system's bytes, which need not be valid UTF-8; they are decoded
// only to be shown to a person.

/// The directory path with exactly one trailing "/"; an empty text becomes the root "/".
QByteArray directoryPath(const QByteArray &directory);

/// The directory a walk starts from: `directoryPath(directory)`, with "./" in front of a path
/// that begins with "-", which would otherwise reach an encoder as an option.
QByteArray walkRoot(const QByteArray &directory);

/// The path as a person reads it: decoded as UTF-8, invalid bytes shown as replacement characters.
QString displayPath(const QByteArray &path);

/// The user's text (UTF-8) as a path in the file system's bytes.
QByteArray nativePath(const QString &text);

/// The path without its trailing "/", except for the root itself.
QByteArray withoutTrailingSlash(const QByteArray &path);

/// True when `path` names a directory, or a link to one.
bool isDirectory(const QByteArray &path);

/// True when every byte of `bytes` is ASCII: a name whose case folds, and whose order ignoring
/// case is found, byte by byte without decoding it.
bool isAscii(QByteArrayView bytes);
