#pragma once

#include "engine/fs/directory_descriptors.h"
#include "engine/walk/directory_listing.h"

#include <QByteArray>

#include <optional>
#include <set>
#include <utility>
#include <vector>

/// The one walk over a tree that the run, both counts and the window's preview share, so that
/// they all see the same directories: depth first, a directory before its subdirectories, these in
/// listing order; each directory once, by device and inode, however many ways lead to it (a bind
/// mount, a directory reached twice); links to directories never entered (the listing's rule).
/// The root is opened once, and every directory below it from there without following a link, so
/// that a directory renamed away and replaced by a link after it was listed leads nowhere else.
class TreeWalk
{
public:
    /// One directory of the walk.
    struct Directory
    {
        /// Its path, ending in "/".
        QByteArray path;
        /// Its listing, with what the walk's `ListingDetail` asked for. An unreadable directory
        /// comes with `listing.readable` false, once; the walk goes on without it.
        DirectoryListing listing;
        /// The directory, open: what the listing is of.
        SharedDescriptor descriptor;
    };

    /// A walk from `root` (a path ending in "/"), into subdirectories at every depth when
    /// `recurse` is set. Its subdirectories are entered in listing order whatever `detail` says.
    TreeWalk(const QByteArray &root, bool recurse, ListingDetail detail = {});

    /// The next directory, or nothing once the walk has ended.
    std::optional<Directory> next();

    /// The root, open (null when it could not be opened).
    const SharedDescriptor &root() const { return m_root; }

private:
    QByteArray m_rootPath;
    SharedDescriptor m_root;
    bool m_recurse;
    ListingDetail m_detail;
    // The directories still to visit, the next one last.
    std::vector<QByteArray> m_pending;
    // A set, since a large tree has many directories.
    std::set<std::pair<dev_t, ino_t>> m_seen;
};

/// Whether the wave `leftName` in `leftDirectory` comes before `rightName` in `rightDirectory` in
/// the walk's order (directories as the walk names them, ending in "/", from one root): a
/// directory's wave files before its subdirectories, both in listing order.
bool walkOrderLess(const QByteArray &leftDirectory, const QByteArray &leftName,
                   const QByteArray &rightDirectory, const QByteArray &rightName);
