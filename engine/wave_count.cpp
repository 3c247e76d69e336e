/*
 * Adds up the wave files of a tree and their bytes, noting the directories that could not be
 * listed. CountWaveFiles takes its totals straight from the listings. CountFilesToEncode falls
 * back on it unless encoded files are to be skipped; then it works out each wave's MP3 name and
 * leaves out those already up to date.
 */
#include "engine/wave_count.h"

#include "engine/command_preview.h"
#include "engine/directory_listing.h"
#include "engine/directory_names.h"
#include "engine/encoded_output.h"
#include "engine/encoding_run.h"
#include "engine/native_path.h"
#include "engine/tree_walk.h"

WaveCount CountWaveFiles(const QByteArray &directory, bool recurse, bool withSizes)
{
    WaveCount count;
    // Totals do not depend on order, so sorting the waves is spared; the listing also asserts that
    // sizes and order are not asked for together.
    TreeWalk walk(walkRoot(directory), recurse,
                  ListingDetail{.ordered = false, .mp3Names = false, .waveSizes = withSizes});
    while (const std::optional<TreeWalk::Directory> visited = walk.next()) {
        if (!visited->listing.readable) {
            count.unreadableDirectories.append(withoutTrailingSlash(visited->path));
            continue;
        }
        count.waveFiles += quint64(visited->listing.waveFiles.size());
        for (const qint64 size : visited->listing.waveSizes)
            count.waveBytes += quint64(qMax<qint64>(0, size));
    }
    return count;
}

WaveCount CountFilesToEncode(const RunOptions &options, bool withSizes)
{
    if (!options.skipEncoded)
        return CountWaveFiles(options.directory, options.recurse, withSizes);
    WaveCount count;
    const QByteArray root = walkRoot(options.directory);
    // In the walk's order, since the MP3 names are handed out in it.
    TreeWalk walk(root, options.recurse);
    while (const std::optional<TreeWalk::Directory> visited = walk.next()) {
        const QByteArray &directory = visited->path;
        const DirectoryListing &listing = visited->listing;
        if (!listing.readable) {
            count.unreadableDirectories.append(withoutTrailingSlash(directory));
            continue;
        }
        const QByteArray mp3Directory = mp3DirectoryFor(root, options.outputDirectory, directory);
        // The listing's MP3 names are those beside the waves, so they are handed over only when no
        // separate output directory is set.
        DirectoryNames names(mp3Directory, listing.waveFiles,
                             options.outputDirectory.isEmpty() ? &listing.mp3Names : nullptr);
        for (const QByteArray &waveName : listing.waveFiles) {
            const DirectoryNames::Decision name =
                names.claim(waveName, listTitleFor(options, directory, waveName));
            const QByteArray wavePath = directory + waveName;
            const std::optional<FileIdentity> wave = fileIdentity(wavePath);
            // A wave without a usable name or a readable identity is not taken as up to date: it
            // still counts as a file, with zero bytes if the identity is missing.
            if (name.ok() && wave && isUpToDate(mp3Directory + name.mp3Name, wavePath, *wave)) {
                ++count.upToDate;
                continue;
            }
            ++count.waveFiles;
            count.waveBytes += wave ? quint64(qMax<qint64>(0, wave->size)) : 0;
        }
    }
    return count;
}
