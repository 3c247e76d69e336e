#include "engine/encoding_run.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include "engine/album_gain.h"
#include "engine/background_count.h"
#include "engine/command_preview.h"
#include "engine/command_template.h"
#include "engine/delete_queue.h"
#include "engine/directory_listing.h"
#include "engine/directory_names.h"
#include "engine/largest_waves.h"
#include "engine/encoder_slot.h"
#include "engine/encoding_job.h"
#include "engine/file_plan.h"
#include "engine/landing.h"
#include "engine/mp3_target.h"
#include "engine/native_path.h"
#include "engine/output_tree.h"
#include "engine/start_order.h"
#include "engine/temporary_ownership.h"
#include "engine/tree_walk.h"
#include "engine/volume_space.h"
#include "process/command_runner.h"
#include "process/process_result.h"

using namespace Qt::StringLiterals;

namespace {

// A dry run starts nothing, so it walks on without waiting; it still comes back to the event
// loop now and then, so that a stop is heard.
constexpr int DryRunFilesPerTurn = 256;

// The directory of the walk whose wave files are being handed out, and how far.
struct Frame
{
    QByteArray path; // ends in "/"
    // Where its MP3s go, ending in "/": the directory itself, or its place in the output tree.
    QByteArray mp3Directory;
    bool mp3DirectoryMade = false;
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
constexpr std::size_t LargestWavesPerSlot = 4;
constexpr std::size_t LargestWavesAtLeast = 64;

// Flushes side by side share their journal commits; beyond some, they only queue up in the disk.
constexpr int MostFlushesAtOnce = 16;

// A directory of waves on its way to its album gain: its MP3s so far, and whether any is still on
// its way.
struct AlbumDirectory
{
    QByteArray mp3Directory;
    std::vector<AlbumTrack> tracks;
    // Files handed to an encoder and not yet landed.
    int encoding = 0;
    // The walk has handed out all its waves.
    bool walked = false;
    // An MP3 was written in this run: else the album values of an earlier run stand where they
    // are there and even.
    bool written = false;
};

QByteArray fileNameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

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
    quint64 runToken = 0;
    // The directory being encoded, as the walk names it.
    QByteArray rootPath;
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
    // Whether the run has said that a wave of unknown length is deleted unchecked.
    bool uncheckedDeleteSaid = false;
    // Files whose MP3 is being proven and put in place, and batches of deletes, on the worker.
    LandingOrder landings;
    int deleting = 0;
    // This run's claims on the directories it writes MP3s to.
    DirectoryClaims claims;
    // The dry run's command of the current file, reused from file to file.
    QList<QByteArray> dryRunCommand;
    // The MP3 directory on the volume that ran out of room, once one has.
    std::optional<QByteArray> fullDirectory;
    // With album gain: the directories whose album step is still to come, by wave directory, and
    // the steps under way on the worker.
    std::map<QByteArray, AlbumDirectory> albums;
    int albumSteps = 0;

    EncoderSlot *freeSlot();
    int busySlots() const;
    void advance();
    bool enterNextDirectory();
    void counted(const WaveCount &found);
    void startAhead(const SizedWave &wave, EncoderSlot *slot);
    void beginFile(Frame &frame, const QByteArray &waveName, EncoderSlot *slot);
    void startPlanned(Frame &frame, const QByteArray &waveName, const FilePlan &plan,
                      const std::optional<QString> &listTitle, EncoderSlot *slot);
    void beginSingleWave();
    QString claimMp3Directory(Frame &frame);
    void encoderFinished(EncoderSlot &slot, const ProcessResult &result);
    void landed(quint64 number, const std::shared_ptr<Landing> &landing);
    void reportLanding(const Landing &landing);
    void deletesDone(const std::vector<DeleteFailure> &failures);
    AlbumDirectory *albumOf(const QByteArray &directory, const QByteArray &mp3Directory);
    void albumLanded(const Landing &landing);
    void directoryWalked(const Frame &frame);
    void albumStepWhenDone(const QByteArray &directory);
    void writeAlbum(const std::shared_ptr<AlbumDirectory> &album);
    void albumDone(const std::vector<AlbumGainFailure> &failures);
    void outputReceived(EncoderSlot &slot, int channel, const QByteArray &bytes);
    void emitLines(const EncodingJob &job, int channel, const QList<QByteArray> &lines);
    void reportProgress();
    void deleteDueWaves();
    void scheduleDeleteTimer();
    void fail(const QByteArray &waveName, const QString &reason, const QByteArray &outputTail = {},
              const QByteArray &temporaryPath = {});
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

// A slot of this run with no encoder in it; a window's earlier run may have made more slots
// than this one may use.
EncoderSlot *EncodingRun::Private::freeSlot()
{
    const auto usable = std::min(slots.size(), std::size_t(qMax(1, options.jobs)));
    for (std::size_t i = 0; i < usable; ++i) {
        if (!slots[i].isBusy())
            return &slots[i];
    }
    return nullptr;
}

int EncodingRun::Private::busySlots() const
{
    int busy = 0;
    for (const EncoderSlot &slot : slots)
        busy += slot.isBusy() ? 1 : 0;
    return busy;
}

// Starts files in walk order while a slot is free; the walk goes on from the event loop when an
// encoder ends.
void EncodingRun::Private::advance()
{
    int dryRunFiles = 0;
    for (;;) {
        // A dry run starts nothing, so it needs no slot.
        EncoderSlot *slot = options.dryRun ? nullptr : freeSlot();
        if (!slot && !options.dryRun)
            return;
        // While the count is on its way, one encoder works and the others wait for its sizes,
        // briefly: on a local disk it is in within milliseconds, and the longest waves then
        // start first instead of after a round of short ones.
        if (slot && countPending && countWait.isActive() && busySlots() > 0)
            return;
        if (options.dryRun && ++dryRunFiles > DryRunFilesPerTurn) {
            QTimer::singleShot(0, q, [this] { advance(); });
            return;
        }
        if (slot && !stopRequested) {
            if (const std::optional<SizedWave> wave = startOrder.takeAhead()) {
                startAhead(*wave, slot);
                continue;
            }
        }
        if (current && current->nextWaveFile < current->listing.waveFiles.size()) {
            const QByteArray waveName = current->listing.waveFiles[current->nextWaveFile++];
            startOrder.walked(current->path, waveName);
            beginFile(*current, waveName, slot);
            continue;
        }
        if (!enterNextDirectory())
            break;
    }
    walkEnded = true;
    finishWhenDone();
}

// Makes the walk's next directory the one whose files are handed out; false at the walk's end.
bool EncodingRun::Private::enterNextDirectory()
{
    if (current)
        directoryWalked(*current);
    current.reset();
    if (stopRequested || !walk) {
        endWalk();
        return false;
    }
    while (std::optional<TreeWalk::Directory> visited = walk->next()) {
        if (!visited->listing.readable) {
            ++summary.unreadableDirectories;
            Q_EMIT q->directoryUnreadable(withoutTrailingSlash(visited->path));
            continue;
        }
        for (qsizetype i = 0; i < visited->listing.subdirectories.size(); ++i)
            report({.kind = RunEvent::Kind::Queueing});
        const QByteArray mp3Directory =
            mp3DirectoryFor(rootPath, options.outputDirectory, visited->path);
        Frame &entered = current.emplace();
        entered.path = std::move(visited->path);
        entered.mp3Directory = mp3Directory;
        entered.listing = std::move(visited->listing);
        entered.names.emplace(mp3Directory, entered.listing.waveFiles,
                              options.outputDirectory.isEmpty() ? &entered.listing.mp3Names
                                                                : nullptr);
        return true;
    }
    endWalk();
    return false;
}

void EncodingRun::Private::counted(const WaveCount &found)
{
    countPending = false;
    totalKnown = true;
    waveTotal = found.waveFiles;
    waveBytesTotal = found.waveBytes;
    summary.counted = found.waveFiles;
    startOrder.setLargest(found.largest);
    countWait.stop();
    reportProgress();
    if (walk)
        advance();
    finishWhenDone();
}

// Names `wave` as the walk will when it reaches it (every wave before it in its directory is
// named first, in order) and starts it now; the walk then passes it by.
void EncodingRun::Private::startAhead(const SizedWave &wave, EncoderSlot *slot)
{
    if (ahead && ahead->path == wave.directory && ahead->nextWaveFile > 0
        && listingOrderLess(ahead->listing.waveFiles[ahead->nextWaveFile - 1], wave.waveName)) {
        // Further on in the directory named last: its names so far still hold.
    } else {
        ahead.reset();
        DirectoryListing listing = listDirectory(wave.directory, Subdirectories::Skip);
        if (!listing.readable)
            return; // the walk will say so when it comes there
        Frame &entered = ahead.emplace();
        entered.path = wave.directory;
        entered.mp3Directory = mp3DirectoryFor(rootPath, options.outputDirectory, wave.directory);
        entered.listing = std::move(listing);
        entered.names.emplace(entered.mp3Directory, entered.listing.waveFiles,
                              options.outputDirectory.isEmpty() ? &entered.listing.mp3Names
                                                                : nullptr);
    }
    Frame &frame = *ahead;
    const qsizetype at = frame.listing.waveFiles.indexOf(wave.waveName, frame.nextWaveFile);
    if (at < 0)
        return; // gone since the count: the walk goes by what is there when it comes
    for (; frame.nextWaveFile < at; ++frame.nextWaveFile) {
        const QByteArray &before = frame.listing.waveFiles[frame.nextWaveFile];
        frame.names->claim(before, listTitleFor(options, frame.path, before));
    }
    ++frame.nextWaveFile;
    startOrder.startedAhead(wave.path());
    beginFile(frame, wave.waveName, slot);
}

// Names the file, builds its command and starts it in `slot` (none in a dry run).
void EncodingRun::Private::beginFile(Frame &frame, const QByteArray &waveName, EncoderSlot *slot)
{
    const QByteArray directory = frame.path;
    if (options.useTranslation && options.fileTexts)
        report({.kind = RunEvent::Kind::LookingUpName});
    const std::optional<QString> listTitle = listTitleFor(options, directory, waveName);
    if (stopRequested) {
        endWalk();
        return;
    }
    if (!(ahead && &frame == &*ahead) && startOrder.anyStartedAhead()
        && startOrder.passBy(directory + waveName)) {
        // Named again, so that the names after it come out as they did; but started once.
        frame.names->claim(waveName, listTitle);
        return;
    }
    const FilePlan plan =
        planFile(options, *frame.names, directory, frame.mp3Directory, waveName, listTitle);
    if (plan.step == FilePlan::Step::Fail) {
        ++summary.failedBeforeStart;
        fail(waveName, plan.failure);
        return;
    }
    if (plan.step == FilePlan::Step::Skip) {
        if (AlbumDirectory *album = albumOf(directory, frame.mp3Directory))
            album->tracks.push_back({directory + waveName, plan.mp3Name, {}});
        ++summary.skipped;
        report({.kind = RunEvent::Kind::UpToDate, .file = displayPath(waveName)});
        return;
    }

    startPlanned(frame, waveName, plan, listTitle, slot);
}

// Starts the file whose MP3 name `plan` has claimed (in a dry run: reports its line).
void EncodingRun::Private::startPlanned(Frame &frame, const QByteArray &waveName,
                                        const FilePlan &plan,
                                        const std::optional<QString> &listTitle, EncoderSlot *slot)
{
    const QByteArray &directory = frame.path;
    ++summary.handedToEncoder;
    if (options.fileTexts) {
        report({.kind = RunEvent::Kind::Encoding,
                .file = displayPath(waveName),
                .mp3 = displayPath(plan.mp3Name),
                .number = summary.handedToEncoder,
                .total = totalKnown ? std::optional(waveTotal) : std::nullopt});
    }

    if (!templateWords.ok()) {
        report({.kind = RunEvent::Kind::TemplateProblem, .text = templateWords.error});
        fail(waveName, u"cannot start"_s);
        return;
    }
    if (plan.step == FilePlan::Step::Start && !frame.mp3DirectoryMade) {
        // Made only where there is something to put in it.
        frame.mp3DirectoryMade = makeDirectories(withoutTrailingSlash(frame.mp3Directory));
        if (!frame.mp3DirectoryMade) {
            const QString problem = u"cannot create the MP3's directory"_s;
            // Else every later file of the directory would fail alike.
            if (volumeIsFull(frame.mp3Directory))
                recordOutOfRoom(waveName, frame.mp3Directory, problem);
            else
                fail(waveName, problem);
            return;
        }
    }
    const TemplateValues target = waveTemplateValues(options, tags, directory, waveName,
                                                     frame.mp3Directory, plan.mp3Name, listTitle);
    if (plan.step == FilePlan::Step::DryRun) {
        if (!options.jobLineWords.isEmpty()) {
            dryRunCommand = options.jobLineWords;
            if (options.writeTags) {
                // Counted now, while every wave of the directory is still there.
                if (!frame.trackTotal)
                    frame.trackTotal = trackTotalFor(options, directory, frame.listing.waveFiles);
                dryRunCommand << "--track-total="
                                     + QByteArray::number(frame.trackTotal->value_or(0));
            }
            dryRunCommand << directory + waveName << frame.mp3Directory + plan.mp3Name;
            Q_EMIT q->commandReady(dryRunCommand);
            return;
        }
        // Its lines are run by hand, with no rename after them: they name the MP3 itself.
        ExpandTemplateWordsInto(dryRunCommand, templateWords, target);
        Q_EMIT q->commandReady(dryRunCommand);
        return;
    }
    if (const QString problem = claimMp3Directory(frame); !problem.isEmpty()) {
        fail(waveName, problem);
        return;
    }
    std::optional<Mp3Tags> mp3Tags;
    if (options.writeTags) {
        if (!frame.trackTotal && options.trackTotal) {
            frame.trackTotal.emplace(*options.trackTotal > 0 ? options.trackTotal
                                                             : std::optional<int>());
        }
        if (!frame.trackTotal)
            frame.trackTotal = trackTotalFor(options, directory, frame.listing.waveFiles);
        mp3Tags = mp3TagsFrom(target, *frame.trackTotal);
    }
    EncodingJob job(target, std::move(mp3Tags));
    if (const QString problem = job.prepare(plan.wave ? plan.wave : fileIdentity(job.wavePath()),
                                            runToken, summary.handedToEncoder);
        !problem.isEmpty()) {
        fail(waveName, problem);
        return;
    }
    const QList<QByteArray> arguments = job.arguments(templateWords);
    Q_EMIT q->commandReady(arguments);
    // What its MP3 should come to, for a view of how far it has got.
    const quint64 expectedBytes =
        job.waveSeconds() ? quint64(*job.waveSeconds() * options.bitrate.toDouble() / 8) : 0;
    const QByteArray temporaryPath = job.temporaryPath();
    if (AlbumDirectory *album = albumOf(directory, frame.mp3Directory))
        ++album->encoding;
    // Read beside the encoder, which takes far longer, the wave costs the run no time of its own.
    if (options.replayGain != ReplayGainMode::Off)
        job.startMeasuringLoudness();
    slot->take(std::move(job), frame.ownership, clock.elapsed());
    slot->runner()->start(arguments);
    report({.kind = RunEvent::Kind::Started,
            .file = displayPath(waveName),
            .number = summary.handedToEncoder,
            .path = temporaryPath,
            .bytes = expectedBytes});
    lastStarted = displayPath(waveName);
    reportProgress();
}

// The one file of a run given its wave and its MP3's path: planned here as the walk would plan
// it, but with the name it was handed.
void EncodingRun::Private::beginSingleWave()
{
    const RunOptions::SingleWave &single = *options.singleWave;
    Frame frame;
    frame.path = single.wavePath.left(single.wavePath.lastIndexOf('/') + 1);
    frame.mp3Directory = single.mp3Path.left(single.mp3Path.lastIndexOf('/') + 1);
    const QByteArray waveName = fileNameOf(single.wavePath);
    // The track total of its tags counts the directory's waves, as a run's does.
    if (options.writeTags)
        frame.listing = listDirectory(frame.path, Subdirectories::Skip);
    FilePlan plan;
    plan.mp3Name = fileNameOf(single.mp3Path);
    plan.wave = fileIdentity(single.wavePath);
    if (!plan.wave) {
        ++summary.failedBeforeStart;
        fail(waveName, u"no such wave file"_s);
        return;
    }
    if (options.skipEncoded && isUpToDate(single.mp3Path, single.wavePath, *plan.wave)) {
        ++summary.skipped;
        report({.kind = RunEvent::Kind::UpToDate, .file = displayPath(waveName)});
        return;
    }
    plan.step = FilePlan::Step::Start;
    startPlanned(frame, waveName, plan, listTitleFor(options, frame.path, waveName), freeSlot());
}

// Takes this run's claim on the temporaries of the frame's MP3 directory, once, before the first
// encoder writes one there. An empty text, or why no encoder may write there.
QString EncodingRun::Private::claimMp3Directory(Frame &frame)
{
    if (frame.ownership)
        return {};
    DirectoryClaims::Claim claim = claims.claim(frame.mp3Directory, runToken);
    frame.ownership = std::move(claim.ownership);
    if (claim.leftoversRemoved > 0) {
        report({.kind = RunEvent::Kind::LeftoversRemoved,
                .text = displayPath(withoutTrailingSlash(frame.mp3Directory)),
                .number = claim.leftoversRemoved});
    }
    return claim.problem;
}

void EncodingRun::Private::outputReceived(EncoderSlot &slot, int channel, const QByteArray &bytes)
{
    if (slot.isBusy())
        emitLines(slot.job(), channel, slot.write(channel, bytes));
}

void EncodingRun::Private::emitLines(const EncodingJob &job, int channel,
                                     const QList<QByteArray> &lines)
{
    if (lines.isEmpty())
        return;
    const QString name = displayPath(job.waveName());
    for (const QByteArray &line : lines)
        Q_EMIT q->encoderOutput(name, channel, line);
}

void EncodingRun::Private::reportProgress()
{
    RunProgress progress;
    progress.started = summary.handedToEncoder;
    progress.finished = filesFinished;
    progress.total = totalKnown ? waveTotal : 0;
    progress.running = busySlots();
    progress.lastStarted = lastStarted;
    progress.bytesFinished = bytesFinished;
    progress.bytesTotal = totalKnown ? waveBytesTotal : 0;
    progress.elapsedMs = clock.elapsed();
    Q_EMIT q->progressChanged(progress);
}

void EncodingRun::Private::encoderFinished(EncoderSlot &slot, const ProcessResult &result)
{
    if (!slot.isBusy())
        return;
    const bool endedByStop = slot.terminated();
    const qint64 elapsedMs = clock.elapsed() - slot.startedAtMs();
    EncoderSlot::Ended ended = slot.release();
    for (int channel = 1; channel <= 2; ++channel)
        emitLines(ended.job, channel, ended.lastLines[std::size_t(channel)]);
    auto landing = std::make_shared<Landing>(Landing{std::move(ended.job),
                                                     result,
                                                     options.deleteWaveFiles && !stopRequested,
                                                     std::move(ended.ownership),
                                                     std::move(ended.shownOutput),
                                                     {},
                                                     endedByStop,
                                                     false,
                                                     elapsedMs});
    ++filesFinished;
    bytesFinished += quint64(qMax<qint64>(0, landing->job.wave().size));
    reportProgress();
    if (const QString problem = encoderFailureReason(result);
        !endedByStop && !problem.isEmpty() && volumeIsFull(landing->job.mp3Directory())) {
        // Told before the next file starts, which would only fail alike; its temporary is still
        // there, so the room it took counts.
        landing->reported = true;
        recordOutOfRoom(landing->job.waveName(), landing->job.mp3Directory(), problem,
                        landing->outputTail, landing->job.temporaryPath());
    }
    // The slot is free now: the MP3 is proven and put in place beside the next encoder.
    const quint64 number = landings.number();
    worker.start([run = q, number, landing] {
        landing->land();
        QMetaObject::invokeMethod(
            run, [run, number, landing] { run->d->landed(number, landing); }, Qt::QueuedConnection);
    });
    // A stop seen at the delete step ends the walk there; without deleting, the next file is
    // still named before the walk notices the stop.
    if (stopRequested && options.deleteWaveFiles)
        endWalk();
    advance();
}

void EncodingRun::Private::landed(quint64 number, const std::shared_ptr<Landing> &landing)
{
    // Its temporary is gone, renamed or removed: the claim on it may end with the run.
    landing->ownership.reset();
    for (const std::shared_ptr<Landing> &done : landings.landed(number, landing)) {
        reportLanding(*done);
        albumLanded(*done);
    }
    finishWhenDone();
}

void EncodingRun::Private::reportLanding(const Landing &done)
{
    if (!done.outcome.ok()) {
        if (!done.reported)
            notLanded(done.job, done.outcome, done.outputTail, done.endedByStop);
        return;
    }
    report({.kind = RunEvent::Kind::Landed,
            .file = displayPath(done.job.waveName()),
            .path = done.job.temporaryPath(),
            .elapsedMs = done.elapsedMs});
    if (done.syncName && !stopRequested) {
        if (done.job.waveLengthUnknown() && !uncheckedDeleteSaid) {
            uncheckedDeleteSaid = true;
            report({.kind = RunEvent::Kind::DeletedUnchecked,
                    .file = displayPath(done.job.waveName())});
        }
        // The pause runs beside the next encoder, never in front of it.
        deletes.add(done.job.wavePath(), done.job.wave(), options.deletePauseMs);
        scheduleDeleteTimer();
    }
}

void EncodingRun::Private::scheduleDeleteTimer()
{
    if (const std::optional<qint64> dueMs = deletes.nextDueMs())
        deleteTimer.start(int(*dueMs));
    else
        deleteTimer.stop();
}

void EncodingRun::Private::deleteDueWaves()
{
    std::vector<PendingDelete> due;
    for (DeleteQueue::Due &wave : deletes.takeDue()) {
        if (!wave.refusal.isEmpty()) {
            fail(fileNameOf(wave.wave.path), wave.refusal);
            continue;
        }
        // Said now, not when the MP3 landed: a stop during the pause keeps the wave, and no
        // text may claim otherwise. From here on nothing calls the delete off.
        report({.kind = RunEvent::Kind::Deleting, .file = displayPath(fileNameOf(wave.wave.path))});
        due.push_back(std::move(wave.wave));
    }
    if (!due.empty()) {
        ++deleting;
        worker.start([run = q, due = std::move(due)] {
            auto failures = std::make_shared<std::vector<DeleteFailure>>(deleteWaves(due));
            QMetaObject::invokeMethod(
                run, [run, failures] { run->d->deletesDone(*failures); }, Qt::QueuedConnection);
        });
    }
    scheduleDeleteTimer();
    finishWhenDone();
}

void EncodingRun::Private::deletesDone(const std::vector<DeleteFailure> &failures)
{
    --deleting;
    for (const DeleteFailure &failure : failures)
        fail(fileNameOf(failure.path), failure.reason);
    finishWhenDone();
}

// The album record of `directory`, made on first use; nothing unless album gain is on. A dry run
// writes nothing, and the one file of a job is not its directory's album.
AlbumDirectory *EncodingRun::Private::albumOf(const QByteArray &directory,
                                              const QByteArray &mp3Directory)
{
    if (options.replayGain != ReplayGainMode::Album || options.dryRun || options.singleWave)
        return nullptr;
    AlbumDirectory &album = albums[directory];
    album.mp3Directory = mp3Directory;
    return &album;
}

void EncodingRun::Private::albumLanded(const Landing &done)
{
    const auto found = albums.find(done.job.directory());
    if (found == albums.end())
        return;
    --found->second.encoding;
    if (done.outcome.ok()) {
        found->second.tracks.push_back(
            {done.job.wavePath(), done.job.mp3Name(), done.outcome.loudness});
        found->second.written = true;
    }
    albumStepWhenDone(found->first);
}

void EncodingRun::Private::directoryWalked(const Frame &frame)
{
    if (frame.nextWaveFile < frame.listing.waveFiles.size())
        return;
    const auto found = albums.find(frame.path);
    if (found == albums.end())
        return;
    found->second.walked = true;
    albumStepWhenDone(found->first);
}

// Once every wave of a directory has its MP3 in place (or has failed), its album is measured and
// written to all of them. A stop leaves that to the run that finishes the directory.
void EncodingRun::Private::albumStepWhenDone(const QByteArray &directory)
{
    const auto found = albums.find(directory);
    if (found == albums.end() || !found->second.walked || found->second.encoding > 0
        || stopRequested)
        return;
    auto album = std::make_shared<AlbumDirectory>(std::move(found->second));
    albums.erase(found);
    if (album->tracks.empty())
        return;
    if (album->written) {
        writeAlbum(album);
        return;
    }
    // Every file up to date: the album of an earlier run stands where it is whole. Looked at
    // before anything is claimed, since nothing may have to be written there at all.
    ++albumSteps;
    worker.start([run = q, album] {
        const bool even = albumEven(album->mp3Directory, album->tracks);
        QMetaObject::invokeMethod(
            run,
            [run, album, even] {
                --run->d->albumSteps;
                if (!even)
                    run->d->writeAlbum(album);
                run->d->finishWhenDone();
            },
            Qt::QueuedConnection);
    });
}

void EncodingRun::Private::writeAlbum(const std::shared_ptr<AlbumDirectory> &album)
{
    // The album's temporaries are this run's like the encoders': the claim keeps another run from
    // taking them for leftovers.
    DirectoryClaims::Claim claim = claims.claim(album->mp3Directory, runToken);
    if (!claim.ownership) {
        fail(album->tracks.front().mp3Name, claim.problem);
        return;
    }
    if (claim.leftoversRemoved > 0) {
        report({.kind = RunEvent::Kind::LeftoversRemoved,
                .text = displayPath(withoutTrailingSlash(album->mp3Directory)),
                .number = claim.leftoversRemoved});
    }
    ++albumSteps;
    worker.start(
        [run = q, album, token = runToken, ownership = std::move(claim.ownership)]() mutable {
            auto failures = std::make_shared<std::vector<AlbumGainFailure>>(
                writeAlbumGain(album->mp3Directory, album->tracks, token));
            // The claim ends on the run's thread, where a claim may be taken anew.
            QMetaObject::invokeMethod(
                run,
                [run, failures, ownership = std::move(ownership)]() mutable {
                    ownership.reset();
                    run->d->albumDone(*failures);
                },
                Qt::QueuedConnection);
        });
}

void EncodingRun::Private::albumDone(const std::vector<AlbumGainFailure> &failures)
{
    --albumSteps;
    for (const AlbumGainFailure &failure : failures)
        fail(failure.mp3Name, failure.reason);
    finishWhenDone();
}

void EncodingRun::Private::fail(const QByteArray &waveName, const QString &reason,
                                const QByteArray &outputTail, const QByteArray &temporaryPath)
{
    ++summary.failed;
    summary.lastFailedName = displayPath(waveName);
    summary.lastFailureReason = reason;
    Q_EMIT q->fileFailed(summary.lastFailedName, reason, outputTail);
    report({.kind = RunEvent::Kind::Failed,
            .file = summary.lastFailedName,
            .text = reason,
            .path = temporaryPath,
            .output = outputTail});
}

// A file whose MP3 did not land: stop now ended it, or its volume was full, or it failed.
void EncodingRun::Private::notLanded(const EncodingJob &job, const FinishOutcome &outcome,
                                     const QByteArray &outputTail, bool endedByStop)
{
    if (endedByStop) {
        ++summary.endedWhileEncoding;
        report({.kind = RunEvent::Kind::WaveKept,
                .file = displayPath(job.waveName()),
                .path = job.temporaryPath()});
    } else if (outcome.ranOutOfRoom)
        recordOutOfRoom(job.waveName(), job.mp3Directory(), outcome.problem, outputTail,
                        job.temporaryPath());
    else
        fail(job.waveName(), outcome.problem, outputTail, job.temporaryPath());
}

// The first file to find its volume full says so and ends the walk, as a stop would; the files
// still encoding there are likely to fail alike, and are counted, not each reported.
void EncodingRun::Private::recordOutOfRoom(const QByteArray &waveName,
                                           const QByteArray &mp3Directory, const QString &problem,
                                           const QByteArray &outputTail,
                                           const QByteArray &temporaryPath)
{
    ++summary.endedWhileEncoding;
    if (fullDirectory) {
        report({.kind = RunEvent::Kind::WaveKept,
                .file = displayPath(waveName),
                .path = temporaryPath});
        return;
    }
    fullDirectory = mp3Directory;
    const QString mountPoint = displayPath(mountPointOf(mp3Directory));
    summary.fullVolume = RunSummary::FullVolume{mountPoint, 0};
    const QString reason = problem + u"; no space left on "_s + mountPoint;
    Q_EMIT q->fileFailed(displayPath(waveName), reason, outputTail);
    report({.kind = RunEvent::Kind::Failed,
            .file = displayPath(waveName),
            .text = reason,
            .path = temporaryPath,
            .output = outputTail});
    report({.kind = RunEvent::Kind::NoRoomLeft, .text = mountPoint});
    endWalk();
}

void EncodingRun::Private::finishWhenDone()
{
    if (!running || !walkEnded || busySlots() > 0 || landings.pending() > 0 || !deletes.isEmpty()
        || deleting > 0 || albumSteps > 0)
        return;
    // A run that went through has walked the whole tree, so its count is nearly done: the end
    // waits for it, and says how many files there were. A stop does not. A full volume does: its
    // text tells how many files are left, and the count has had the whole run to get there.
    if (countPending && !stopRequested)
        return;
    running = false;
    countPending = false;
    countWait.stop();
    count->cancel();
    summary.stopped = stopRequested;
    summary.dryRun = options.dryRun;
    // What is free once the temporaries are gone, which is more than when the volume filled.
    if (fullDirectory) {
        if (const std::optional<VolumeSpace> space = volumeSpace(*fullDirectory))
            summary.fullVolume->freeBytes = space->freeBytes;
    }
    const RunSummary ended = summary;
    report({.kind = RunEvent::Kind::Ended, .text = ended.endText()});
    Q_EMIT q->finished(ended);
}

EncodingRun::EncodingRun(RunnerFactory runnerFactory, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    d->runnerFactory = std::move(runnerFactory);
    if (!d->runnerFactory)
        d->runnerFactory = createPlatformCommandRunner;
    d->count = new BackgroundCount(this);
    connect(d->count, &BackgroundCount::counted, this, [this](const WaveCount &found) {
        if (d->running)
            d->counted(found);
    });
    d->countWait.setSingleShot(true);
    connect(&d->countWait, &QTimer::timeout, this, [this] {
        if (d->running && d->walk)
            d->advance();
    });
    d->deleteTimer.setSingleShot(true);
    connect(&d->deleteTimer, &QTimer::timeout, this, [this] { d->deleteDueWaves(); });
}

EncodingRun::~EncodingRun() = default;

void EncodingRun::start(const RunOptions &given)
{
    Q_ASSERT(!d->running);
    RunOptions options = given;
    if (options.singleWave) {
        const QByteArray &wavePath = options.singleWave->wavePath;
        options.directory = wavePath.left(wavePath.lastIndexOf('/') + 1);
        options.outputDirectory.clear();
        options.recurse = false;
        options.jobs = 1;
    }
    d->options = options;
    d->templateWords = SplitCommandTemplate(options.commandTemplate);
    d->tags = templateTags(options.commandTemplate);
    // The tags Cantorel writes itself need every value, whether the template asks for it or not;
    // a dry run writes none.
    if (options.writeTags && !options.dryRun)
        d->tags = {.title = true, .number = true, .album = true};
    d->running = true;
    d->stopRequested = false;
    d->summary = {};
    d->countPending = false;
    d->fullDirectory.reset();
    d->walkEnded = false;
    d->runToken = newRunToken();
    d->clock.start();
    d->filesFinished = 0;
    d->bytesFinished = 0;
    d->lastStarted.clear();
    d->current.reset();
    d->walk.reset();
    d->startOrder.clear();
    d->ahead.reset();
    d->deletes.clear();
    d->totalKnown = options.countEnabled && (options.waveTotal > 0 || options.waveBytesTotal > 0);
    d->waveTotal = options.waveTotal;
    d->waveBytesTotal = options.waveBytesTotal;
    if (d->totalKnown)
        d->summary.counted = options.waveTotal;
    d->uncheckedDeleteSaid = false;
    d->claims.clear();
    d->landings.clear();
    d->albums.clear();
    d->albumSteps = 0;
    d->worker.setMaxThreadCount(std::clamp(options.jobs, 1, MostFlushesAtOnce));
    if (!options.dryRun) {
        const auto wanted = std::size_t(qMax(1, options.jobs));
        // Slots hold their place in the vector: each runner's connection names its slot by index.
        while (d->slots.size() < wanted) {
            const std::size_t index = d->slots.size();
            CommandRunner *runner = d->runnerFactory(this);
            d->slots.emplace_back(runner);
            connect(runner, &CommandRunner::finished, this, [this, index](const ProcessResult &r) {
                d->encoderFinished(d->slots[index], r);
            });
            connect(runner, &CommandRunner::outputReceived, this,
                    [this, index](int channel, const QByteArray &bytes) {
                        d->outputReceived(d->slots[index], channel, bytes);
                    });
        }
        // One encoder may speak to the terminal as it always has; several would mix their words.
        for (EncoderSlot &slot : d->slots)
            slot.runner()->setOutputRelayed(!capturesOutput(options));
    }
    d->rootPath = walkRoot(options.directory);
    d->summary.setupError = setupProblem(options);
    // The walk begins from the event loop, after the caller has finished setting up; queued
    // before the count can answer, so that the first encoders start in walk order at once.
    QTimer::singleShot(0, this, [this] {
        if (d->summary.setupError.isEmpty() && d->options.singleWave) {
            d->beginSingleWave();
            d->walkEnded = true;
            d->finishWhenDone();
        } else if (d->summary.setupError.isEmpty()) {
            d->walk.emplace(d->rootPath, d->options.recurse);
            d->advance();
        } else {
            d->walkEnded = true;
            d->finishWhenDone();
        }
    });
    if (options.countEnabled && !d->totalKnown && d->summary.setupError.isEmpty()
        && !options.singleWave) {
        // One encoder keeps the walk's order; so does a dry run, whose lines are read in it.
        const std::size_t slots = options.dryRun ? 1 : std::size_t(qMax(1, options.jobs));
        d->count->start(options,
                        slots > 1 ? std::max(LargestWavesAtLeast, LargestWavesPerSlot * slots) : 0);
        d->countPending = true;
        if (slots > 1 && options.countWaitMs > 0)
            d->countWait.start(options.countWaitMs);
    }
}

bool EncodingRun::capturesOutput(const RunOptions &options)
{
    return !options.dryRun && options.jobs > 1;
}

QString EncodingRun::setupProblem(const RunOptions &options)
{
    return outputTreeProblem(options.directory, options.outputDirectory, !options.dryRun);
}

void EncodingRun::requestStop()
{
    if (!d->running || d->stopRequested)
        return;
    d->stopRequested = true;
    d->report({.kind = RunEvent::Kind::Stopping});
    // No delete starts after a stop; the run ends as soon as its encoders have, without waiting
    // for deletes or its count.
    d->deletes.clear();
    d->deleteTimer.stop();
    QTimer::singleShot(0, this, [this] { d->finishWhenDone(); });
}

void EncodingRun::terminateEncoder()
{
    for (EncoderSlot &slot : d->slots) {
        if (slot.isBusy() && slot.runner()->isRunning()) {
            slot.markTerminated();
            slot.runner()->terminate();
        }
    }
}

int EncodingRun::runningEncoders() const
{
    return d->busySlots();
}

bool EncodingRun::isRunning() const
{
    return d->running;
}

bool EncodingRun::stopRequested() const
{
    return d->stopRequested;
}
