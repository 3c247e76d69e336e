#pragma once

// The run's own parts, shared by the files that make up EncodingRun: encoding_run.cpp (starting,
// stopping and ending a run), encoding_run_walk.cpp (walking, naming and starting files),
// encoding_run_single_wave.cpp (the one file of a job), encoding_run_landing.cpp (what becomes of
// a file whose encoder ended, and its delete), encoding_run_album.cpp (the album step and its
// command) and encoding_run_album_ahead.cpp (the album measured and written while its last
// encoders run). Nothing outside them includes it.

#include "engine/run/encoding_run.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>

#include "engine/command/command_template.h"
#include "engine/durable/delete_queue.h"
#include "engine/durable/temporary_ownership.h"
#include "engine/durable/workspace_names.h"
#include "engine/fs/native_path.h"
#include "engine/fs/stable_storage.h"
#include "engine/fs/system_errors.h"
#include "engine/fs/volume_space.h"
#include "engine/media/album_gain.h"
#include "engine/naming/directory_names.h"
#include "engine/plan/background_count.h"
#include "engine/plan/file_plan.h"
#include "engine/plan/output_tree.h"
#include "engine/plan/start_order.h"
#include "engine/plan/template_values.h"
#include "engine/plan/track_list_lookups.h"
#include "engine/run/encoder_slot.h"
#include "engine/run/encoding_job.h"
#include "engine/run/landing.h"
#include "engine/walk/directory_listing.h"
#include "engine/walk/largest_waves.h"
#include "engine/walk/tree_walk.h"
#include "process/command_runner.h"
#include "process/process_result.h"

// A dry run starts nothing, so it walks on without waiting; it still comes back to the event
// loop now and then, so that a stop is heard. A turn costs the loop's wake-up, three system
// calls; 1,024 files take about a millisecond.
inline constexpr int DryRunFilesPerTurn = 1024;

// The directory of the walk whose wave files are being handed out, and how far.
struct Frame
{
    QByteArray path; // ends in "/"
    // The directory, open: the walk's listing is of it, and its files are named relative to it.
    SharedDescriptor descriptor;
    // Where its MP3s go, ending in "/": the directory itself, or its place in the output tree.
    QByteArray mp3Directory;
    // That directory, open; made in the output tree only where there is something to put in it.
    SharedDescriptor mp3Descriptor;
    // This run's claim on its temporaries there, taken before the first encoder writes one.
    std::shared_ptr<TemporaryOwnership> ownership;
    DirectoryListing listing;
    std::optional<DirectoryNames> names;
    qsizetype nextWaveFile = 0;
    // The album's number of tracks, found for its first tagged file.
    std::optional<std::optional<int>> trackTotal;
};

// How many of the largest waves the count keeps for each encoder slot: enough that every long
// recording of a tree starts early, few enough that memory stays flat.
inline constexpr std::size_t LargestWavesPerSlot = 4;
inline constexpr std::size_t LargestWavesAtLeast = 64;

// A directory of waves on its way to its album gain and its album command: its MP3s so far, and
// whether any is still on its way. What it holds of each wave is its names and its own values;
// the gating blocks that make the album are summed as the tracks come in, in a fixed size
// however many waves the directory has.
struct AlbumDirectory
{
    // The wave directory, ending in "/".
    QByteArray directory;
    QByteArray mp3Directory;
    // Both open: the album's steps work through them, as its files did.
    SharedDescriptor waveDescriptor;
    SharedDescriptor mp3Descriptor;
    std::vector<AlbumTrack> tracks;
    // The blocks of every track in `tracks` that has its loudness.
    AlbumLoudness loudness;
    // Files handed to an encoder and not yet landed.
    int encoding = 0;
    // The walk has handed out all its waves.
    bool walked = false;
    // An MP3 was written in this run: else the album values of an earlier run stand where they
    // are there and even.
    bool written = false;
    // The loudness of each wave with an encoder, measured beside it, until it lands: once the walk
    // has handed out the whole directory, they make the album's values while the last encoders
    // still run, and the MP3s landing after that take them at once.
    std::vector<std::pair<AlbumTrack, std::shared_future<std::optional<TrackLoudness>>>> measuring;
    std::optional<TrackLoudness> ahead;
    // The MP3s that carry `ahead`.
    std::set<QByteArray> carrying;
    // The MP3s that landed in this run; the other tracks were found up to date.
    std::set<QByteArray> landedHere;
    // Measuring the album ahead, or writing it to the MP3s landed before, on the worker.
    int aheadSteps = 0;
};

inline QByteArray fileNameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// A directory's album command goes by the directory's own name where a file's name would stand,
// with the "/" that tells it from a file.
inline QByteArray albumCommandName(const QByteArray &directory)
{
    return fileNameOf(withoutTrailingSlash(directory)) + '/';
}

struct EncodingRun::Private
{
    EncodingRun *q = nullptr;
    RunnerFactory runnerFactory;
    std::vector<EncoderSlot> slots;
    QTimer deleteTimer;
    // How long the slots after the first wait for the count's sizes.
    QTimer countWait;

    RunOptions options;
    // The template split once for the whole run; each file only expands its words.
    TemplateWords templateWords;
    TemplateTags tags;
    bool running = false;
    bool stopRequested = false;
    bool walkEnded = false;
    RunSummary summary;
    // The files that failed after their MP3 was in place (by its wave's path, else the MP3's): a
    // file whose delete and album values both fail counts once.
    std::set<QByteArray> failedAfterwards;
    // The directory being encoded, as the walk names it, and open: files started ahead of the
    // walk are reached from it as the walk reaches them.
    QByteArray rootPath;
    SharedDescriptor rootDescriptor;
    // The output tree's root, open, when MP3s go to a tree of their own.
    SharedDescriptor outputRoot;
    QElapsedTimer clock;
    quint64 filesFinished = 0;
    quint64 bytesFinished = 0;
    QString lastStarted;
    // The walk goes directory by directory, and within one file by file, so that it can leave
    // and re-enter the event loop at any file.
    std::optional<TreeWalk> walk;
    std::optional<Frame> current;

    // The count beside the run, and what it found: the total once it is in, and the largest
    // waves, which start ahead of the walk.
    BackgroundCount *count = nullptr;
    bool countPending = false;
    bool totalKnown = false;
    quint64 waveTotal = 0;
    quint64 waveBytesTotal = 0;
    StartOrder startOrder;
    // The directory the last wave started ahead of the walk was named in, as the walk will name
    // it.
    std::optional<Frame> ahead;
    DeleteQueue deletes;
    // Files whose MP3 is being proven and put in place, and batches of deletes, on the worker.
    LandingOrder landings;
    int deleting = 0;
    // This run's claims on the directories it writes MP3s to.
    DirectoryClaims claims;
    // The dry run's command of the current file and its placeholders' values, reused from file
    // to file.
    QList<QByteArray> dryRunCommand;
    TemplateValues dryRunValues;
    // The MP3 directory on the volume that ran out of room, once one has.
    std::optional<QByteArray> fullDirectory;
    // With album gain: the directories whose album step is still to come, by wave directory, and
    // the steps under way on the worker.
    std::map<QByteArray, AlbumDirectory> albums;
    int albumSteps = 0;
    // The album command split once for the run, and whether the run has one at all; the
    // directories whose album command waits for a free slot, in the order they were done.
    TemplateWords albumCommandWords;
    bool albumCommandOn = false;
    std::deque<std::shared_ptr<AlbumDirectory>> albumCommandsDue;

    EncoderSlot *freeSlot();
    int busySlots() const;
    void advance();
    bool enterNextDirectory();
    void enterFrame(std::optional<Frame> &frame, QByteArray path, DirectoryListing listing,
                    SharedDescriptor descriptor);
    QString openMp3Directory(Frame &frame);
    void counted(const WaveCount &found);
    void startAhead(const SizedWave &wave, EncoderSlot *slot);
    void beginFile(Frame &frame, const QByteArray &waveName, EncoderSlot *slot);
    void startPlanned(Frame &frame, const QByteArray &waveName, const FilePlan &plan,
                      const std::optional<QString> &listTitle, EncoderSlot *slot);
    void beginSingleWave();
    QString claimMp3Directory(Frame &frame);
    void reportLeftovers(const LeftoverCleanup &leftovers, const QByteArray &directory);
    void encoderFinished(EncoderSlot &slot, const ProcessResult &result);
    void landed(quint64 number, const std::shared_ptr<Landing> &landing);
    void reportLanding(const Landing &landing);
    void deletesDone(const std::vector<DeleteFailure> &failures);
    AlbumDirectory *albumOf(const Frame &frame);
    const SharedDescriptor &albumMp3Descriptor(AlbumDirectory &album);
    QByteArray albumMp3Path(AlbumDirectory &album);
    void albumLanded(const Landing &landing);
    void directoryWalked(const Frame &frame);
    void albumStepWhenDone(const QByteArray &directory);
    void measureAlbumAhead(const QByteArray &directory);
    void albumMeasuredAhead(const QByteArray &directory, MeasuredAlbum measured,
                            std::size_t tracksBefore);
    void writeAlbumAhead(AlbumDirectory &album, std::vector<AlbumTrack> tracks);
    void albumWrittenAhead(const QByteArray &directory, const std::vector<QByteArray> &written);
    void writeAlbum(const std::shared_ptr<AlbumDirectory> &album);
    void albumDone(const std::shared_ptr<AlbumDirectory> &album,
                   const std::vector<AlbumGainFailure> &failures);
    bool writesAlbumGain() const;
    void albumCommandWhenDue(const std::shared_ptr<AlbumDirectory> &album);
    QList<QByteArray> albumCommandArguments(const AlbumDirectory &album) const;
    void startDueAlbumCommands();
    void albumCommandFinished(EncoderSlot &slot, const ProcessResult &result);
    void outputReceived(EncoderSlot &slot, int channel, const QByteArray &bytes);
    void emitLines(const QString &name, int channel, const QList<QByteArray> &lines);
    void reportProgress();
    void deleteDueWaves();
    void scheduleDeleteTimer();
    void fail(const QByteArray &waveName, const QString &reason, const QByteArray &outputTail = {},
              const QByteArray &temporaryPath = {});
    void reportFailure(const QByteArray &waveName, const QString &reason,
                       const QByteArray &outputTail = {}, const QByteArray &temporaryPath = {});
    void failAfterwards(const QByteArray &file, const QByteArray &shownName, const QString &reason,
                        bool handedOut);
    void failAlbumCommand(const QByteArray &name, const QString &reason,
                          const QByteArray &outputTail = {});
    void failAlbumTrack(const AlbumDirectory &album, const QByteArray &mp3Name,
                        const QString &reason);
    void notLanded(const EncodingJob &job, const FinishOutcome &outcome,
                   const QByteArray &outputTail, bool endedByStop);
    void recordOutOfRoom(const QByteArray &waveName, const QByteArray &mp3Directory,
                         const QString &problem, const QByteArray &outputTail = {},
                         const QByteArray &temporaryPath = {});
    void endWalk()
    {
        current.reset();
        walk.reset();
        startOrder.dropAhead();
        ahead.reset();
    }
    void finishWhenDone();
    void report(const RunEvent &event)
    {
        Q_EMIT q->reported(event);
        if (hasWords(event.kind))
            Q_EMIT q->statusChanged(statusText(event));
    }

    // Flushes, renames and deletes wait for the disk, which can take seconds on a slow card or
    // share; they run here, so that neither the window nor the next encoder waits for them. A
    // file's own steps run in order within one task, and its wave's delete is asked for only once
    // they are done; files side by side flush side by side, so that ext4 commits their flushes
    // together rather than one after another. Declared last, so that it is destroyed first: its
    // destructor waits for what is under way.
    QThreadPool worker;
};
