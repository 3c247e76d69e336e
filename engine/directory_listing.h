#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

/// The rules by which the walk and the count see a directory: names beginning with "." are hidden
/// and left out; only regular files and directories (or links to them) are seen, so FIFOs, sockets
/// and devices are left out too. Wave files are regular files whose names end in ".wav" in any case.

/// A directory's identity, to notice a link loop.
struct DirectoryIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const DirectoryIdentity &, const DirectoryIdentity &) = default;
};

struct DirectoryListing
{
    bool readable = false;
    DirectoryIdentity identity;
    /// Names of the wave files, by name ignoring case.
    QList<QByteArray> waveFiles;
    /// Names of the subdirectories, by name ignoring case; only when asked for.
    QList<QByteArray> subdirectories;
};

enum class Subdirectories { Skip, List };

/// Lists `directory` (a path ending in "/") in listing order: by name, ignoring case.
DirectoryListing listDirectory(const QByteArray &directory, Subdirectories subdirectories);

/// The listing order: by name ignoring case, ties by bytes.
bool listingOrderLess(const QByteArray &left, const QByteArray &right);

/// True for a name that ends in ".wav" in any case.
bool hasWaveExtension(const QByteArray &name);
