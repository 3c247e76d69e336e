#include "engine/media/album_gain.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/fs/file_descriptor.h"
#include "engine/fs/stable_storage.h"
#include "engine/fs/system_errors.h"
#include "engine/media/replaygain_tags.h"
#include "engine/media/tag_file.h"

using namespace Qt::StringLiterals;

namespace {

// The album's temporaries are numbered apart from any file's, so that the two never take the
// same name within a run's workspace.
constexpr quint64 AlbumTemporaryBase = quint64(1) << 48;
// Each rewrite numbers its temporaries in a block of its own, so that rewrites side by side in one
// directory never pick the same free name, nor remove each other's.
constexpr int RewriteBlockBits = 32;
std::atomic<quint64> nextRewriteBlock = 0;
constexpr std::size_t CopyBlock = std::size_t(1) << 20;

bool isMp3Name(const QByteArray &name)
{
    return !name.startsWith('.') && name.size() > 4 && name.right(4).toLower() == ".mp3";
}

// The MP3s of the directory outside `known` that carry a track gain: the rest of an album whose
// waves an earlier run encoded and deleted.
std::vector<AlbumTrack> tracksReadBack(const QByteArray &directory,
                                       const std::set<QByteArray> &known)
{
    std::vector<AlbumTrack> found;
    DIR *listing = ::opendir(directory.constData());
    if (!listing)
        return found;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (!isMp3Name(name) || known.contains(name))
            continue;
        struct stat status;
        if (::lstat((directory + name).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (std::optional<TrackLoudness> loudness = readTrackLoudnessBack(directory + name))
            found.push_back({{}, name, std::move(loudness)});
    }
    ::closedir(listing);
    return found;
}

// `tracks` and the rest of the album that tracksReadBack finds.
std::vector<AlbumTrack> withTracksReadBack(const QByteArray &directory,
                                           std::vector<AlbumTrack> tracks)
{
    std::set<QByteArray> known;
    for (const AlbumTrack &track : tracks)
        known.insert(track.mp3Name);
    for (AlbumTrack &track : tracksReadBack(directory, known))
        tracks.push_back(std::move(track));
    return tracks;
}

// Whether every MP3 of the album carries album values, all the same.
bool framesEven(const QByteArray &directory, const std::vector<AlbumTrack> &tracks)
{
    std::optional<ReplayGainFrames> first;
    for (const AlbumTrack &track : tracks) {
        const ReplayGainFrames frames = readReplayGainFrames(directory + track.mp3Name);
        if (frames.albumGain.isEmpty())
            return false;
        if (!first)
            first = frames;
        else if (frames.albumGain != first->albumGain || frames.albumPeak != first->albumPeak)
            return false;
    }
    return true;
}

// Copies the open file `source` into `target` from its start through `buffer`: 0 or the errno.
int copyData(int source, int target, std::vector<char> &buffer)
{
    for (off_t offset = 0;;) {
        const ssize_t got = readAtMost(source, offset, buffer.data(), buffer.size());
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        for (ssize_t written = 0; written < got;) {
            const ssize_t now =
                ::write(target, buffer.data() + written, std::size_t(got - written));
            if (now < 0 && errno == EINTR)
                continue;
            if (now < 0)
                return errno;
            written += now;
        }
        offset += got;
    }
}

// One MP3 on its way to its album values: its tagged copy, and what went wrong.
struct Rewrite
{
    const AlbumTrack *track = nullptr;
    QByteArray temporary;
    QString problem;
    // The temporary was made by this rewrite: only then is it removed on failure.
    bool made = false;
};

// Copies one MP3 to its temporary, writes its frames there and flushes it, all through the
// descriptors opened here: the MP3's name may be another user's to replace, with a link or a FIFO.
// The copy is the run's own file, so it keeps only the MP3's permissions: a set-user-ID,
// set-group-ID or sticky bit of someone else's file would become the run's.
void tagCopy(const QByteArray &directory, Rewrite &rewrite, const TrackLoudness &album,
             std::vector<char> &buffer)
{
    if (!rewrite.problem.isEmpty())
        return;
    const QString cannotCopy = u"cannot copy the MP3 for its album gain"_s;
    const FileDescriptor source(openTagFile(directory + rewrite.track->mp3Name, false));
    struct stat status;
    if (source.get() < 0 || ::fstat(source.get(), &status) != 0) {
        rewrite.problem =
            errno == EINVAL ? cannotCopy + u": not a regular file"_s : withError(cannotCopy, errno);
        return;
    }
    const FileDescriptor target(::open(rewrite.temporary.constData(),
                                       O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                       status.st_mode & 0777));
    if (target.get() < 0) {
        rewrite.problem = withError(cannotCopy, errno);
        return;
    }
    // Made here, the temporary is to be removed whatever goes wrong from now on.
    rewrite.made = true;
    if (const int error = copyData(source.get(), target.get(), buffer); error != 0) {
        rewrite.problem = withError(cannotCopy, error);
        return;
    }
    rewrite.problem = writeReplayGainFrames(target.get(), rewrite.track->loudness, album);
    if (rewrite.problem.isEmpty()) {
        if (const int error = syncDescriptor(target.get()); error != 0)
            rewrite.problem = withError(u"cannot write the MP3 to disk"_s, error);
    }
}

// The copies are made and flushed side by side, so that the file system commits the flushes
// together rather than one after another.
void tagCopies(const QByteArray &directory, std::vector<Rewrite> &rewrites,
               const TrackLoudness &album)
{
    std::atomic<std::size_t> next = 0;
    const auto copySome = [&] {
        // One buffer for all the copies of a copier, not one for each MP3.
        std::vector<char> buffer(CopyBlock);
        for (std::size_t i = next++; i < rewrites.size(); i = next++)
            tagCopy(directory, rewrites[i], album, buffer);
    };
    std::vector<std::thread> copiers;
    for (std::size_t i = 1; i < std::min(rewrites.size(), std::size_t(MostFlushesAtOnce)); ++i)
        copiers.emplace_back(copySome);
    copySome();
    for (std::thread &copier : copiers)
        copier.join();
}

} // namespace

bool albumEven(const QByteArray &mp3Directory, const std::vector<AlbumTrack> &tracks)
{
    return framesEven(mp3Directory, withTracksReadBack(mp3Directory, tracks));
}

MeasuredAlbum measureAlbum(const QByteArray &mp3Directory, std::vector<AlbumTrack> tracks,
                           const AlbumLoudness &counted)
{
    const auto byName = [](const AlbumTrack &one, const AlbumTrack &other) {
        return one.mp3Name < other.mp3Name;
    };
    MeasuredAlbum measured;
    std::set<QByteArray> known;
    for (const AlbumTrack &track : tracks)
        known.insert(track.mp3Name);
    std::vector<AlbumTrack> readBack = tracksReadBack(mp3Directory, known);
    // Each part in one order whatever order the files landed or were listed in, so that the sums
    // come out alike however the runs went.
    std::sort(tracks.begin(), tracks.end(), byName);
    std::sort(readBack.begin(), readBack.end(), byName);
    for (AlbumTrack &track : tracks) {
        if (track.loudness) {
            track.loudness = withoutBlocks(*track.loudness);
            continue;
        }
        track.loudness = measureWaveLoudness(track.wavePath);
        if (!track.loudness)
            track.loudness = readTrackLoudnessBack(mp3Directory + track.mp3Name);
        if (track.loudness) {
            measured.added.add(*track.loudness);
            track.loudness = withoutBlocks(*track.loudness);
        }
    }
    AlbumLoudness album = counted;
    album.add(measured.added);
    for (const AlbumTrack &track : readBack)
        album.add(*track.loudness);
    measured.tracks = std::move(tracks);
    measured.tracks.insert(measured.tracks.end(), std::make_move_iterator(readBack.begin()),
                           std::make_move_iterator(readBack.end()));
    std::sort(measured.tracks.begin(), measured.tracks.end(), byName);
    TrackLoudness values = album.loudness();
    if (!album.whole()) {
        // Some tracks were read back, without their blocks: the gate runs over whole tracks.
        std::vector<TrackLoudness> loudness;
        for (const AlbumTrack &track : measured.tracks) {
            if (track.loudness)
                loudness.push_back(*track.loudness);
        }
        values = loudnessOfWholeTracks(loudness);
    }
    if (values.loudness)
        measured.album = values;
    return measured;
}

bool sameAlbumFrames(const TrackLoudness &one, const TrackLoudness &other)
{
    const auto gainText = [](const TrackLoudness &album) {
        return album.gain() ? replayGainText(*album.gain()) : QString();
    };
    return gainText(one) == gainText(other)
           && replayGainPeakText(one.peak) == replayGainPeakText(other.peak);
}

std::vector<AlbumGainFailure> rewriteAlbumGain(const QByteArray &mp3Directory,
                                               const std::vector<AlbumTrack> &tracks,
                                               const TrackLoudness &album,
                                               const QByteArray &temporaryDirectory)
{
    if (tracks.empty())
        return {};
    // Each MP3's new data is on disk before the rename that puts it under the MP3's name.
    std::vector<Rewrite> rewrites;
    const quint64 block = AlbumTemporaryBase + (nextRewriteBlock++ << RewriteBlockBits);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // The workspace is the run's alone: no name there can be taken but by the run itself.
        rewrites.push_back({&tracks[i],
                            temporaryDirectory + "album-" + QByteArray::number(block + i) + ".mp3",
                            QString()});
    }
    tagCopies(mp3Directory, rewrites, album);
    // Renamed from one open directory into the other: neither name can be made to lead elsewhere
    // between the copy and the rename.
    constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const FileDescriptor from(::open(temporaryDirectory.constData(), directoryFlags));
    const FileDescriptor to(::open(mp3Directory.constData(), directoryFlags));
    std::vector<AlbumGainFailure> failures;
    for (Rewrite &rewrite : rewrites) {
        const QByteArray temporaryName =
            rewrite.temporary.mid(rewrite.temporary.lastIndexOf('/') + 1);
        if (rewrite.problem.isEmpty()
            && ::renameat(from.get(), temporaryName.constData(), to.get(),
                          rewrite.track->mp3Name.constData())
                   != 0)
            rewrite.problem = withError(u"cannot rename the MP3 into place"_s, errno);
        if (!rewrite.problem.isEmpty()) {
            if (rewrite.made)
                ::unlinkat(from.get(), temporaryName.constData(), 0);
            failures.push_back({rewrite.track->mp3Name, std::move(rewrite.problem)});
        }
    }
    if (const int error = syncDescriptor(to.get()); error != 0)
        failures.push_back(
            {tracks.front().mp3Name, withError(u"cannot write the MP3's name to disk"_s, error)});
    return failures;
}

std::vector<AlbumGainFailure>
writeAlbumGain(const QByteArray &mp3Directory, std::vector<AlbumTrack> tracks,
               const AlbumLoudness &counted, const QByteArray &temporaryDirectory,
               const std::optional<TrackLoudness> &ahead, const std::set<QByteArray> &carrying)
{
    MeasuredAlbum measured = measureAlbum(mp3Directory, std::move(tracks), counted);
    if (!measured.album) {
        // What landed makes no album, yet the MP3s that took the values measured ahead carry a
        // file's that then failed: those frames go.
        if (!ahead)
            return {};
        std::erase_if(measured.tracks, [&carrying](const AlbumTrack &track) {
            return !carrying.contains(track.mp3Name);
        });
        return rewriteAlbumGain(mp3Directory, measured.tracks, TrackLoudness{}, temporaryDirectory);
    }
    if (ahead && sameAlbumFrames(*ahead, *measured.album)) {
        std::erase_if(measured.tracks, [&carrying](const AlbumTrack &track) {
            return carrying.contains(track.mp3Name);
        });
    }
    return rewriteAlbumGain(mp3Directory, measured.tracks, *measured.album, temporaryDirectory);
}
