/*
 * Walks a directory tree without recursion: a stack of pending paths starts with the root, and
 * each call pops and lists paths until it has one to return, its children pushed first.
 */
#include "engine/tree_walk.h"

TreeWalk::TreeWalk(const QByteArray &root, bool recurse, ListingDetail detail)
    : m_recurse(recurse)
    , m_detail(detail)
    , m_pending{root}
{
}

std::optional<TreeWalk::Directory> TreeWalk::next()
{
    const Subdirectories subdirectories = m_recurse ? Subdirectories::List : Subdirectories::Skip;
    while (!m_pending.empty()) {
        Directory directory;
        directory.path = std::move(m_pending.back());
        m_pending.pop_back();
        directory.listing = listDirectory(directory.path, subdirectories, m_detail);
        if (!directory.listing.readable)
            return directory;
        const DirectoryIdentity &identity = directory.listing.identity;
        if (!m_seen.insert({identity.device, identity.inode}).second)
            continue;
        const QList<QByteArray> &children = directory.listing.subdirectories;
        // Pushed in reverse, so the first child is popped next: with a and b, b/ goes in before
        // a/.
        for (auto child = children.crbegin(); child != children.crend(); ++child)
            m_pending.push_back(directory.path + *child + '/');
        return directory;
    }
    return std::nullopt;
}
