#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <dirent.h>
#include <sys/types.h>

/// The rules by which the walk and the count see a directory: names beginning with "." are hidden
/// and left out; only regular files and directories (or links to them) are seen, so FIFOs, sockets
/// and devices are left out too. Wave files are regular files (or links to them) whose names end in
/// ".wav" in any case; a link to one is seen only where mayFollowLinkAt allows it. The walk and the
/// count never enter a link to a directory, so that a run stays inside the tree it was given and
/// sees each directory once; the window lists such links, so that a person can still open them.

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
    /// Names ending in ".mp3" in any case, of entries of any kind (not hidden ones), in the file
    /// system's order: what an MP3 of this directory could meet. Only when asked for.
    QList<QByteArray> mp3Names;
    /// The size of each wave file, in the order of `waveFiles` (0 when it cannot be read); only
    /// when asked for.
    QList<qint64> waveSizes;
};

/// How much a listing holds beyond the names. A run needs the order and the MP3 names; a count
/// needs neither, and sizes only for the time left.
struct ListingDetail
{
    /// The wave files in listing order; subdirectories are always in it.
    bool ordered = true;
    bool mp3Names = true;
    /// The wave files' sizes, for a count: only with the file system's order (`ordered` off).
    bool waveSizes = false;
};

enum class Subdirectories {
    Skip,
    /// Real subdirectories only: what the walk and the count enter.
    List,
    /// Links to directories as well: what the window offers to open.
    ListWithLinks,
};

/// Lists `directory` (a path ending in "/") in listing order: by name, ignoring case. The wave
/// files keep the file system's order when `detail` leaves the order out.
DirectoryListing listDirectory(const QByteArray &directory, Subdirectories subdirectories,
                               ListingDetail detail = {});
/// The same for the directory open as `descriptor` (-1: none, unreadable).
DirectoryListing listDirectory(int descriptor, Subdirectories subdirectories,
                               ListingDetail detail = {});

/// Whether `name` in the directory open as the descriptor `directory` may be read through when it
/// is a symbolic link: it is the running user's own link, or the directory owner's, as the
/// kernel's protected_symlinks rule has it for sticky directories; another user's link could hand
/// over a file that its maker may not read. True for an entry that is no link; false for one that
/// cannot be looked at.
bool mayFollowLinkAt(int directory, const char *name);

/// The listing order: by name ignoring case, ties by bytes.
bool listingOrderLess(const QByteArray &left, const QByteArray &right);

/// What the listing rules make of one directory entry.
enum class EntryKind { End, WaveFile, Subdirectory };

/// Reads one directory by the listing rules, entry by entry, in the file system's own order. It
/// holds the directory open while it lives; the walk and the count both read through it, so the
/// rules live in one place.
class DirectoryReader
{
public:
    /// Opens `directory` (a path, with or without a trailing "/").
    explicit DirectoryReader(const QByteArray &directory);
    /// Reads the directory open as `descriptor` (which stays open for its owner), from its start.
    explicit DirectoryReader(int descriptor);
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader &) = delete;
    DirectoryReader &operator=(const DirectoryReader &) = delete;

    /// False when the directory vanished or cannot be read.
    bool isOpen() const { return m_directory != nullptr; }
    /// The identity of the open directory.
    DirectoryIdentity identity() const { return m_identity; }

    /// The next entry that the rules keep, or `EntryKind::End`. Subdirectories are reported only
    /// when asked for. `name()` is valid until the next call.
    EntryKind next(Subdirectories subdirectories);
    /// Makes `next` append to `names` every name ending in ".mp3" that it passes, whatever the
    /// entry is.
    void collectMp3Names(QList<QByteArray> *names) { m_mp3Names = names; }
    /// The name of the entry that `next` reported, without directory.
    QByteArrayView name() const { return m_name; }
    /// The size in bytes of the file that `next` reported (through a link, of what it names); 0
    /// when it cannot be read.
    qint64 size() const;

private:
    void takeIdentity();

    DIR *m_directory = nullptr;
    DirectoryIdentity m_identity;
    QByteArrayView m_name;
    QList<QByteArray> *m_mp3Names = nullptr;
};
