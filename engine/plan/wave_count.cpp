#include "engine/plan/wave_count.h"

#include "engine/fs/file_identity.h"
#include "engine/fs/native_path.h"
#include "engine/media/up_to_date.h"
#include "engine/naming/directory_names.h"
#include "engine/plan/file_plan.h"
#include "engine/plan/output_tree.h"
#include "engine/plan/run_options.h"
#include "engine/plan/track_list_lookups.h"
#include "engine/walk/directory_listing.h"
#include "engine/walk/tree_walk.h"

#include <QCache>
#include <QMutex>

#include <sys/stat.h>
#include <time.h>

namespace {

// The skip rule's answers for the MP3s looked at before, by what the file system says of each
// MP3 and its wave: the window counts at every directory opened and every box toggled, and a
// large library on a slow card takes minutes to read. Only counts ask; a run decides each file
// afresh, as it is the run that leaves a wave out and keeps it from being deleted.
class UpToDateAnswers
{
public:
    bool isUpToDate(const QByteArray &mp3Path, const QByteArray &wavePath,
                    const FileIdentity &wave);

private:
    struct Key
    {
        FileIdentity mp3;
        FileIdentity wave;
        friend bool operator==(const Key &, const Key &) = default;
        friend size_t qHash(const Key &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.mp3.device, key.mp3.inode, key.mp3.size,
                              key.mp3.modified.tv_sec, key.mp3.modified.tv_nsec, key.wave.device,
                              key.wave.inode, key.wave.size, key.wave.modified.tv_sec,
                              key.wave.modified.tv_nsec);
        }
    };
    // Some 100 bytes each: a few megabytes at most.
    static constexpr qsizetype MostKept = 1 << 16;
    // A file's time moves in ticks of its file system's clock (two seconds on FAT): one changed
    // within the last few may change again without its time moving, and one stamped ahead of the
    // clock may as well.
    static constexpr time_t SettledSeconds = 5;

    QMutex m_mutex;
    QCache<Key, bool> m_answers{MostKept};
};

// The identity of what `path` names itself, a link not followed: the skip rule takes no link
// for an MP3.
std::optional<FileIdentity> entryIdentity(const QByteArray &path)
{
    struct stat status;
    if (::lstat(path.constData(), &status) != 0)
        return std::nullopt;
    return fileIdentityOf(status);
}

bool UpToDateAnswers::isUpToDate(const QByteArray &mp3Path, const QByteArray &wavePath,
                                 const FileIdentity &wave)
{
    const std::optional<FileIdentity> mp3 = entryIdentity(mp3Path);
    if (!mp3)
        return ::isUpToDate(mp3Path, wavePath, wave);
    const Key key{*mp3, wave};
    {
        const QMutexLocker lock(&m_mutex);
        if (const bool *answer = m_answers.object(key))
            return *answer;
    }
    const time_t settled = ::time(nullptr) - SettledSeconds;
    const bool answer = ::isUpToDate(mp3Path, wavePath, wave);
    // Kept only when neither file moved while they were read.
    if (mp3->modified.tv_sec < settled && wave.modified.tv_sec < settled
        && entryIdentity(mp3Path) == mp3 && fileIdentity(wavePath) == wave) {
        const QMutexLocker lock(&m_mutex);
        m_answers.insert(key, new bool(answer));
    }
    return answer;
}

UpToDateAnswers &upToDateAnswers()
{
    static UpToDateAnswers answers;
    return answers;
}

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
    // Named by the run's own rule; its skip rule is asked below, through the answers kept.
    RunOptions naming = options;
    naming.skipEncoded = false;
    UpToDateAnswers &answers = upToDateAnswers();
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
            // A directory of a thousand MP3s on a slow card is a long read.
            if (isCancelled(cancelled))
                break;
            const QByteArray wavePath = directory + waveName;
            // By the run's own rules (see planFile), which name the file and look at its MP3.
            const FilePlan plan = planFile(naming, names, directory, mp3Directory, waveName,
                                           listTitleFor(options, directory, waveName));
            // A file that gets no MP3 name is still one of the run's files: it fails in the run.
            const std::optional<FileIdentity> wave = fileIdentity(wavePath);
            if (plan.step != FilePlan::Step::Fail && wave
                && answers.isUpToDate(mp3Directory + plan.mp3Name, wavePath, *wave)) {
                ++count.upToDate;
                continue;
            }
            ++count.waveFiles;
            const quint64 size = wave ? quint64(qMax<qint64>(0, wave->size)) : 0;
            count.waveBytes += size;
            kept.offer(directory, waveName, size);
        }
    }
    count.largest = kept.sorted();
    return count;
}
