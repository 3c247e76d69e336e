/*
 * Steps through a directory tree with a stack of pending paths, and orders two waves as that walk
 * would meet them without running it. Each step pops a path, opens it relative to the root's
 * descriptor, lists it through the descriptor it got, and pushes its children before returning it.
 */
#include "engine/walk/tree_walk.h"

#include <algorithm>

#include <fcntl.h>

TreeWalk::TreeWalk(const QByteArray &root, bool recurse, ListingDetail detail)
    : m_rootPath(root)
    , m_root(shareDescriptor(
          ::open(root.isEmpty() ? "/" : root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)))
    , m_recurse(recurse)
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
        if (m_root) {
            // The path below the root is what remains after the root's own text: with root /m/,
            // /m/a/b/ gives a/b/, and the root itself gives an empty path.
            directory.descriptor = shareDescriptor(openDirectoryBeneath(
                m_root->get(), QByteArrayView(directory.path).sliced(m_rootPath.size())));
        }
        directory.listing = listDirectory(directory.descriptor ? directory.descriptor->get() : -1,
                                          subdirectories, m_detail);
        // Returned before the identity is looked at: an unopened directory has the default
        // identity, so a second one would pass for a duplicate and go unreported.
        if (!directory.listing.readable)
            return directory;
        const DirectoryIdentity &identity = directory.listing.identity;
        if (!m_seen.insert({identity.device, identity.inode}).second)
            continue;
        const QList<QByteArray> &children = directory.listing.subdirectories;
        for (auto child = children.crbegin(); child != children.crend(); ++child)
            m_pending.push_back(directory.path + *child + '/');
        return directory;
    }
    return std::nullopt;
}

bool walkOrderLess(const QByteArray &leftDirectory, const QByteArray &leftName,
                   const QByteArray &rightDirectory, const QByteArray &rightName)
{
    // The directories agree up to a "/"; after it, the first names that differ decide.
    qsizetype common = 0;
    const qsizetype shorter = std::min(leftDirectory.size(), rightDirectory.size());
    // Only a "/" moves the mark, so names are never cut in the middle: /m/ab/ and /m/ac/ agree up
    // to /m/a, but common stays 3 and ab is compared with ac.
    for (qsizetype i = 0; i < shorter && leftDirectory[i] == rightDirectory[i]; ++i) {
        if (leftDirectory[i] == '/')
            common = i + 1;
    }
    const QByteArrayView leftRest = QByteArrayView(leftDirectory).sliced(common);
    const QByteArrayView rightRest = QByteArrayView(rightDirectory).sliced(common);
    if (leftRest.isEmpty() && rightRest.isEmpty())
        return listingOrderLess(leftName, rightName);
    // A directory's own files come before everything below it.
    if (leftRest.isEmpty() || rightRest.isEmpty())
        return leftRest.isEmpty();
    // Relies on the directories ending in "/": a rest that is not empty then holds one, and
    // indexOf finds it.
    const QByteArray leftChild = leftRest.first(leftRest.indexOf('/')).toByteArray();
    const QByteArray rightChild = rightRest.first(rightRest.indexOf('/')).toByteArray();
    return listingOrderLess(leftChild, rightChild);
}
