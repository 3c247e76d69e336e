#include "engine/run/encoding_run_private.h"

using namespace Qt::StringLiterals;

// A file the run was through with fails after all: its delete, or its album values. It counts
// once however often it fails, and among the files the run dealt with even where it handed out
// no encoder: an MP3 found up to date, or another of the album's read back.
void EncodingRun::Private::failAfterwards(const QByteArray &file, const QByteArray &shownName,
                                          const QString &reason, bool handedOut)
{
    if (!failedAfterwards.insert(file).second) {
        reportFailure(shownName, reason);
        return;
    }
    if (!handedOut)
        ++summary.failedUnencoded;
    fail(shownName, reason);
}

// Its failure is said as a file's is, but it is no file of the run: the MP3s are in place.
void EncodingRun::Private::failAlbumCommand(const QByteArray &name, const QString &reason,
                                            const QByteArray &outputTail)
{
    ++summary.albumCommandsFailed;
    reportFailure(name, reason, outputTail);
}

void EncodingRun::Private::failAlbumTrack(const AlbumDirectory &album, const QByteArray &mp3Name,
                                          const QString &reason)
{
    const auto track =
        std::find_if(album.tracks.begin(), album.tracks.end(),
                     [&mp3Name](const AlbumTrack &t) { return t.mp3Name == mp3Name; });
    const bool haveWave = track != album.tracks.end() && !track->wavePath.isEmpty();
    failAfterwards(haveWave ? track->wavePath : album.mp3Directory + mp3Name, mp3Name, reason,
                   album.landedHere.contains(mp3Name));
}

// A dry run writes nothing, and the one file of a job is not its directory's album.
bool EncodingRun::Private::writesAlbumGain() const
{
    return options.replayGain == ReplayGainMode::Album && !options.dryRun && !options.singleWave;
}

// The album record of `directory`, made on first use; nothing unless album gain or an album
// command is on.
AlbumDirectory *EncodingRun::Private::albumOf(const Frame &frame)
{
    if (!writesAlbumGain() && !albumCommandOn)
        return nullptr;
    AlbumDirectory &album = albums[frame.path];
    album.directory = frame.path;
    album.mp3Directory = frame.mp3Directory;
    album.waveDescriptor = frame.descriptor;
    if (frame.mp3Descriptor)
        album.mp3Descriptor = frame.mp3Descriptor;
    return &album;
}

// The album's MP3 directory, open, as the walk opened it; or, for an album whose files were all up
// to date, opened now the way the walk would have, without making anything.
const SharedDescriptor &EncodingRun::Private::albumMp3Descriptor(AlbumDirectory &album)
{
    if (!album.mp3Descriptor && !outputRoot)
        album.mp3Descriptor = album.waveDescriptor;
    if (!album.mp3Descriptor && outputRoot && album.directory.startsWith(rootPath))
        album.mp3Descriptor = shareDescriptor(openDirectoryBeneath(
            outputRoot->get(), QByteArrayView(album.directory).sliced(rootPath.size())));
    return album.mp3Descriptor;
}

// The album's MP3 directory as the worker reaches it: through the open directory.
QByteArray EncodingRun::Private::albumMp3Path(AlbumDirectory &album)
{
    const SharedDescriptor &descriptor = albumMp3Descriptor(album);
    return descriptor ? descriptorPath(descriptor->get(), {}) : QByteArray();
}

void EncodingRun::Private::albumLanded(const Landing &done)
{
    const auto found = albums.find(done.job.directory());
    if (found == albums.end())
        return;
    AlbumDirectory &album = found->second;
    --album.encoding;
    // Landed or failed, it is on its way no longer: its measurement, blocks and all, goes.
    std::erase_if(album.measuring, [&done](const auto &measured) {
        return measured.first.mp3Name == done.job.mp3Name();
    });
    if (done.outcome.ok()) {
        std::optional<TrackLoudness> loudness = done.outcome.loudness;
        if (loudness) {
            album.loudness.add(*loudness);
            loudness = withoutBlocks(*loudness);
        }
        album.tracks.push_back({done.job.wavePath(), done.job.mp3Name(), std::move(loudness)});
        album.landedHere.insert(done.job.mp3Name());
        album.written = true;
        if (done.album && done.outcome.loudness)
            album.carrying.insert(done.job.mp3Name());
        else if (album.ahead && !stopRequested)
            // It ended before the album was measured ahead: written now, not at the album's end.
            writeAlbumAhead(album, {album.tracks.back()});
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
    measureAlbumAhead(found->first);
    albumStepWhenDone(found->first);
}

// Once every wave of a directory has its MP3 in place (or has failed), its album is measured and
// written to all of them. A stop, or a volume that ran full, leaves that to the run that finishes
// the directory.
void EncodingRun::Private::albumStepWhenDone(const QByteArray &directory)
{
    const auto found = albums.find(directory);
    if (found == albums.end() || !found->second.walked || found->second.encoding > 0
        || found->second.aheadSteps > 0 || stopRequested || fullDirectory)
        return;
    auto album = std::make_shared<AlbumDirectory>(std::move(found->second));
    albums.erase(found);
    if (album->tracks.empty())
        return;
    if (!writesAlbumGain()) {
        if (album->written)
            albumCommandWhenDue(album);
        return;
    }
    // Written ahead counts too: the album may measure otherwise now that all have landed.
    if (album->written || !album->carrying.empty()) {
        writeAlbum(album);
        return;
    }
    // Every file up to date: the album of an earlier run stands where it is whole. Looked at
    // before anything is claimed, since nothing may have to be written there at all.
    ++albumSteps;
    worker.start([run = q, album, mp3Directory = albumMp3Path(*album)] {
        const bool even = albumEven(mp3Directory, album->tracks);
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
    DirectoryClaims::Claim claim = claims.claim(albumMp3Descriptor(*album));
    if (!claim.ownership) {
        failAlbumTrack(*album, album->tracks.front().mp3Name, claim.problem);
        albumCommandWhenDue(album);
        return;
    }
    reportLeftovers(claim.leftovers, album->mp3Directory);
    ++albumSteps;
    worker.start([run = q, album, mp3Directory = albumMp3Path(*album),
                  ownership = std::move(claim.ownership)]() mutable {
        auto failures = std::make_shared<std::vector<AlbumGainFailure>>(writeAlbumGain(
            mp3Directory, album->tracks, album->loudness,
            descriptorPath(ownership->workspace()->get(), {}), album->ahead, album->carrying));
        // The claim ends on the run's thread, where a claim may be taken anew.
        QMetaObject::invokeMethod(
            run,
            [run, album, failures, ownership = std::move(ownership)]() mutable {
                ownership.reset();
                run->d->albumDone(album, *failures);
            },
            Qt::QueuedConnection);
    });
}

void EncodingRun::Private::albumDone(const std::shared_ptr<AlbumDirectory> &album,
                                     const std::vector<AlbumGainFailure> &failures)
{
    --albumSteps;
    for (const AlbumGainFailure &failure : failures)
        failAlbumTrack(*album, failure.mp3Name, failure.reason);
    // An MP3 whose album values could not be written is still whole under its name.
    albumCommandWhenDue(album);
    finishWhenDone();
}

// The album command of a directory whose MP3s are all done and carry their album values, for one
// in which this run wrote an MP3: it waits for a free slot, as an encoder would. A dry run prints
// it in its place, after the directory's last command. After a stop, or once a volume is full,
// nothing starts.
void EncodingRun::Private::albumCommandWhenDue(const std::shared_ptr<AlbumDirectory> &album)
{
    if (!albumCommandOn || !album->written || stopRequested || fullDirectory)
        return;
    const QByteArray name = albumCommandName(album->directory);
    // Front ends refuse such a command before the run; each directory fails alike without.
    if (const QString problem = albumCommandWords.ok() ? albumCommandProblem(albumCommandWords)
                                                       : albumCommandWords.error;
        !problem.isEmpty()) {
        report({.kind = RunEvent::Kind::TemplateProblem, .text = problem});
        failAlbumCommand(name, u"album command: cannot start"_s);
        return;
    }
    if (options.dryRun) {
        if (options.fileTexts)
            report({.kind = RunEvent::Kind::AlbumCommand, .file = displayPath(name)});
        Q_EMIT q->commandReady(albumCommandArguments(*album));
        return;
    }
    albumCommandsDue.push_back(album);
    startDueAlbumCommands();
}

// The album command of `album`: %p, %o and %a as the encoder's, %F its MP3s in walk order, which
// files that started ahead of the walk or landed side by side do not keep.
QList<QByteArray> EncodingRun::Private::albumCommandArguments(const AlbumDirectory &album) const
{
    std::vector<const AlbumTrack *> tracks;
    for (const AlbumTrack &track : album.tracks)
        tracks.push_back(&track);
    std::stable_sort(tracks.begin(), tracks.end(), [](const auto *left, const auto *right) {
        return listingOrderLess(fileNameOf(left->wavePath), fileNameOf(right->wavePath));
    });
    QList<QByteArray> mp3Paths;
    for (const AlbumTrack *track : tracks)
        mp3Paths.append(album.mp3Directory + track->mp3Name);
    return ExpandAlbumCommandWords(albumCommandWords,
                                   waveTemplateValues(options, {.album = true}, album.directory, {},
                                                      album.mp3Directory, {}, std::nullopt),
                                   mp3Paths);
}

// Album commands go ahead of the next wave: their directory is done, and what they do is waited
// for.
void EncodingRun::Private::startDueAlbumCommands()
{
    if (stopRequested || fullDirectory)
        albumCommandsDue.clear();
    while (!albumCommandsDue.empty()) {
        EncoderSlot *slot = freeSlot();
        if (!slot)
            return;
        const std::shared_ptr<AlbumDirectory> album = std::move(albumCommandsDue.front());
        albumCommandsDue.pop_front();
        const QList<QByteArray> arguments = albumCommandArguments(*album);
        Q_EMIT q->commandReady(arguments);
        if (options.fileTexts) {
            report({.kind = RunEvent::Kind::AlbumCommand,
                    .file = displayPath(albumCommandName(album->directory))});
        }
        slot->takeAlbumCommand(album->directory, clock.elapsed());
        slot->runner()->start(arguments);
        reportProgress();
    }
}

// Its failure is reported as an encoder's is, and costs no file: every MP3 is in place already,
// and every wave was deleted, or kept, on its own MP3's proof.
void EncodingRun::Private::albumCommandFinished(EncoderSlot &slot, const ProcessResult &result)
{
    const bool endedByStop = slot.terminated();
    EncoderSlot::Ended ended = slot.release();
    const QByteArray name = albumCommandName(*ended.albumDirectory);
    for (int channel = 1; channel <= 2; ++channel) {
        if (!ended.lastLines[std::size_t(channel)].isEmpty())
            emitLines(displayPath(name), channel, ended.lastLines[std::size_t(channel)]);
    }
    if (const QString problem = encoderFailureReason(result); !problem.isEmpty() && !endedByStop)
        failAlbumCommand(name, u"album command: "_s + problem, ended.shownOutput);
    reportProgress();
    advance();
}
