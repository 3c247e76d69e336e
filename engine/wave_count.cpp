#include "engine/wave_count.h"

#include <set>
#include <utility>
#include <vector>

#include "engine/command_preview.h"
#include "engine/directory_listing.h"
#include "engine/directory_names.h"
#include "engine/encoded_output.h"
#include "engine/encoding_run.h"
#include "engine/native_path.h"

namespace {

// One directory of the walk down: who it is, and the subdirectories still to enter.
struct Level
{
    DirectoryIdentity identity;
    QByteArray path;
    std::vector<QByteArray> pending;
};

} // namespace

WaveCount CountWaveFiles(const QByteArray &directory, bool recurse, bool withSizes)
{
    WaveCount count;
    const Subdirectories subdirectories = recurse ? Subdirectories::List : Subdirectories::Skip;
    // Depth first with one level per open ancestor, so memory follows the tree's width and depth,
    // and a link back to an ancestor is noticed.
    std::vector<Level> levels;
    QByteArray next = directoryPath(directory);
    for (;;) {
        {
            DirectoryReader reader(next);
            bool loop = false;
            if (reader.isOpen()) {
                for (const Level &level : levels)
                    loop = loop || level.identity == reader.identity();
            } else {
                count.unreadableDirectories.append(withoutTrailingSlash(next));
            }
            if (reader.isOpen() && !loop) {
                Level level{reader.identity(), next, {}};
                for (EntryKind kind; (kind = reader.next(subdirectories)) != EntryKind::End;) {
                    if (kind == EntryKind::WaveFile) {
                        ++count.waveFiles;
                        if (withSizes)
                            count.waveBytes += quint64(reader.size());
                    } else
                        level.pending.push_back(reader.name().toByteArray());
                }
                if (!level.pending.empty())
                    levels.push_back(std::move(level));
            }
        }
        while (!levels.empty() && levels.back().pending.empty())
            levels.pop_back();
        if (levels.empty())
            break;
        Level &top = levels.back();
        next = top.path + top.pending.back() + '/';
        top.pending.pop_back();
    }
    return count;
}

WaveCount CountFilesToEncode(const RunOptions &options, bool withSizes)
{
    if (!options.skipEncoded)
        return CountWaveFiles(options.directory, options.recurse, withSizes);
    WaveCount count;
    const QByteArray root = walkRoot(options.directory);
    // The walk's order, since the MP3 names are handed out in it.
    std::vector<QByteArray> pending{root};
    // Each directory once, however many ways lead to it; a set, since a large tree has many.
    std::set<std::pair<dev_t, ino_t>> seen;
    while (!pending.empty()) {
        const QByteArray directory = pending.back();
        pending.pop_back();
        const DirectoryListing listing =
            listDirectory(directory, options.recurse ? Subdirectories::List : Subdirectories::Skip);
        if (!listing.readable) {
            count.unreadableDirectories.append(withoutTrailingSlash(directory));
            continue;
        }
        if (!seen.insert({listing.identity.device, listing.identity.inode}).second)
            continue;
        const QByteArray mp3Directory = mp3DirectoryFor(root, options.outputDirectory, directory);
        DirectoryNames names(mp3Directory, listing.waveFiles,
                             options.outputDirectory.isEmpty() ? &listing.mp3Names : nullptr);
        for (const QByteArray &waveName : listing.waveFiles) {
            const DirectoryNames::Decision name =
                names.claim(waveName, listTitleFor(options, directory, waveName));
            const QByteArray wavePath = directory + waveName;
            const std::optional<FileIdentity> wave = fileIdentity(wavePath);
            if (name.ok() && wave && isUpToDate(mp3Directory + name.mp3Name, wavePath, *wave)) {
                ++count.upToDate;
                continue;
            }
            ++count.waveFiles;
            count.waveBytes += wave ? quint64(qMax<qint64>(0, wave->size)) : 0;
        }
        for (auto it = listing.subdirectories.crbegin(); it != listing.subdirectories.crend(); ++it)
            pending.push_back(directory + *it + '/');
    }
    return count;
}
