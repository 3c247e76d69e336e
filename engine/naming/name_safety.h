#pragma once

#include <QByteArray>

/// A file name as a case-insensitive file system (exFAT, FAT, NTFS) compares it: case-folded when
/// it is valid UTF-8, else with ASCII letters folded and every other byte kept.
QByteArray caseFoldedName(const QByteArray &name);

/// True when `name` may be the MP3 name made from a track-list title: it holds no control
/// character, does not begin with "." (a hidden file, which the listing would skip) and fits
/// `nameMax` bytes, the directory's limit for one name.
bool isSafeTitleName(const QByteArray &name, long nameMax);

/// The largest name the file system of `directory` takes, in bytes.
long nameLimit(const QByteArray &directory);
