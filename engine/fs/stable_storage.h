#pragma once

#include <QByteArray>

// A rename or an unlink is only as safe as what reached the disk before it: a file system may
// commit a new name long before the data behind it (ext4's delayed allocation), and FAT or exFAT
// promise no order at all. These calls wait until the disk has the data, or say why not.

/// Flushes the regular file `path` (not following a link) to stable storage: 0, or the errno of
/// the open or of the flush.
int syncFile(const QByteArray &path);

/// Flushes the open file `descriptor` to stable storage: 0, or the errno (EBADF for -1).
int syncOpenFile(int descriptor);

/// Flushes the directory `path`, its entries (names made, renamed or removed) to stable storage:
/// 0, or the errno. A file system that cannot flush a directory on its own counts as done.
int syncDirectory(const QByteArray &path);

/// Flushes the file or directory open as `descriptor`, as syncFile and syncDirectory do: 0, or
/// the errno; for a directory, a file system that cannot flush one on its own counts as done.
int syncDescriptor(int descriptor);

/// Flushes side by side share their journal commits; beyond some, they only queue up in the disk.
inline constexpr int MostFlushesAtOnce = 16;
