#include "engine/plan/wave_count.h"

#include "engine/fs/file_identity.h"
#include "engine/fs/native_path.h"
#include "engine/naming/directory_names.h"
#include "engine/plan/file_plan.h"
#include "engine/plan/output_tree.h"
#include "engine/plan/run_options.h"
#include "engine/plan/track_list_lookups.h"
#include "engine/walk/directory_listing.h"
#include "engine/walk/tree_walk.h"

namespace {

bool isCancelled(const std::atomic<bool> *cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

WaveCount countAll(const QByteArray &directory, bool recurse, bool withSizes, std::size_t largest,
                   const std::atomic<bool> *cancelled = nullptr)
{
    WaveCount count;
    LargestWaves kept(largest);
    TreeWalk walk(
        walkRoot(directory), recurse,
        ListingDetail{.ordered = false, .mp3Names = false, .waveSizes = withSizes || largest > 0});
    while (const std::optional<TreeWalk::Directory> visited = walk.next()) {
        if (isCancelled(cancelled))
            break;
        const DirectoryListing &listing = visited->listing;
        if (!listing.readable) {
            count.unreadableDirectories.append(withoutTrailingSlash(visited->path));
            continue;
        }
        count.waveFiles += quint64(listing.waveFiles.size());
        for (qsizetype i = 0; i < listing.waveSizes.size(); ++i) {
            const auto size = quint64(qMax<qint64>(0, listing.waveSizes[i]));
            count.waveBytes += size;
            kept.offer(visited->path, listing.waveFiles[i], size);
        }
    }
    count.largest = kept.sorted();
    if (!withSizes)
        count.waveBytes = 0;
    return count;
}

} // namespace

WaveCount CountWaveFiles(const QByteArray &directory, bool recurse, bool withSizes)
{
    return countAll(directory, recurse, withSizes, 0);
}

WaveCount CountFilesToEncode(const RunOptions &options, bool withSizes, std::size_t largest,
                             const std::atomic<bool> *cancelled)
{
    if (!options.skipEncoded)
        return countAll(options.directory, options.recurse, withSizes, largest, cancelled);
    WaveCount count;
    LargestWaves kept(largest);
    const QByteArray root = walkRoot(options.directory);
    // In the walk's order, since the MP3 names are handed out in it.
    TreeWalk walk(root, options.recurse);
    while (const std::optional<TreeWalk::Directory> visited = walk.next()) {
        if (isCancelled(cancelled))
            break;
        const QByteArray &directory = visited->path;
        const DirectoryListing &listing = visited->listing;
        if (!listing.readable) {
            count.unreadableDirectories.append(withoutTrailingSlash(directory));
            continue;
        }
        const QByteArray mp3Directory = mp3DirectoryFor(root, options.outputDirectory, directory);
        DirectoryNames names(mp3Directory, listing.waveFiles,
                             options.outputDirectory.isEmpty() ? &listing.mp3Names : nullptr);
        for (const QByteArray &waveName : listing.waveFiles) {
            // By the run's own rule, which names the file and looks at its MP3.
            const FilePlan plan = planFile(options, names, directory, mp3Directory, waveName,
                                           listTitleFor(options, directory, waveName));
            if (plan.step == FilePlan::Step::Skip) {
                ++count.upToDate;
                continue;
            }
            // A file that gets no MP3 name is still one of the run's files: it fails in the run.
            const std::optional<FileIdentity> wave =
                plan.step == FilePlan::Step::Fail ? fileIdentity(directory + waveName) : plan.wave;
            ++count.waveFiles;
            const quint64 size = wave ? quint64(qMax<qint64>(0, wave->size)) : 0;
            count.waveBytes += size;
            kept.offer(directory, waveName, size);
        }
    }
    count.largest = kept.sorted();
    return count;
}
