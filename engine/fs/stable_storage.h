#pragma once

// A rename or an unlink is only as safe as what reached the disk before it: a file system may
// commit a new name long before the data behind it (ext4's delayed allocation), and FAT or exFAT
// promise no order at all. This call waits until the disk has the data, or says why not.

/// Flushes the file or directory open as `descriptor` to stable storage (for a directory, its
/// entries: names made, renamed or removed): 0, or the errno (EBADF for -1). A file system that
/// cannot flush a directory on its own counts as done.
int syncDescriptor(int descriptor);

/// Flushes side by side share their journal commits; beyond some, they only queue up in the disk.
inline constexpr int MostFlushesAtOnce = 16;
