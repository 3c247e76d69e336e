#include "engine/encoding_run_private.h"

using namespace Qt::StringLiterals;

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
    AlbumDirectory &album = found->second;
    --album.encoding;
    if (done.outcome.ok()) {
        album.tracks.push_back({done.job.wavePath(), done.job.mp3Name(), done.outcome.loudness});
        album.written = true;
        if (done.album && done.outcome.loudness)
            album.carrying.insert(done.job.mp3Name());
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

// Every wave of the directory is with an encoder or done, and each is measured long before its
// encoder ends: the album can be measured now, while the last encoders run, rather than after.
void EncodingRun::Private::measureAlbumAhead(const QByteArray &directory)
{
    AlbumDirectory &album = albums.at(directory);
    if (album.encoding == 0 || stopRequested)
        return;
    std::vector<AlbumTrack> known;
    std::set<QByteArray> measuring;
    for (const auto &[track, loudness] : album.measuring)
        measuring.insert(track.mp3Name);
    for (const AlbumTrack &track : album.tracks) {
        if (!measuring.contains(track.mp3Name))
            known.push_back(track);
    }
    ++album.aheadSteps;
    ++albumSteps;
    worker.start([run = q, directory, mp3Directory = album.mp3Directory, known = std::move(known),
                  measuring = album.measuring]() mutable {
        for (auto &[track, loudness] : measuring) {
            track.loudness = loudness.get();
            known.push_back(std::move(track));
        }
        auto measured = std::make_shared<MeasuredAlbum>(measureAlbum(mp3Directory, known));
        QMetaObject::invokeMethod(
            run,
            [run, directory, measured] {
                run->d->albumMeasuredAhead(directory, std::move(*measured));
            },
            Qt::QueuedConnection);
    });
}

// The MP3s to come take the album's values as they land; those landed already, and those found
// up to date, are written now.
void EncodingRun::Private::albumMeasuredAhead(const QByteArray &directory, MeasuredAlbum measured)
{
    --albumSteps;
    const auto found = albums.find(directory);
    if (found == albums.end()) {
        finishWhenDone();
        return;
    }
    AlbumDirectory &album = found->second;
    --album.aheadSteps;
    if (measured.album && !stopRequested) {
        album.ahead = measured.album;
        std::set<QByteArray> onTheirWay;
        for (const auto &[track, loudness] : album.measuring)
            onTheirWay.insert(track.mp3Name);
        for (const AlbumTrack &track : album.tracks)
            onTheirWay.erase(track.mp3Name);
        // Measured now, not again at the album's end.
        for (AlbumTrack &track : album.tracks) {
            const auto same = std::find_if(
                measured.tracks.begin(), measured.tracks.end(),
                [&track](const AlbumTrack &other) { return other.mp3Name == track.mp3Name; });
            if (!track.loudness && same != measured.tracks.end())
                track.loudness = same->loudness;
        }
        std::erase_if(measured.tracks, [&onTheirWay](const AlbumTrack &track) {
            return onTheirWay.contains(track.mp3Name);
        });
        if (!measured.tracks.empty()) {
            DirectoryClaims::Claim claim = claims.claim(album.mp3Directory, runToken);
            if (claim.ownership) {
                ++album.aheadSteps;
                ++albumSteps;
                worker.start([run = q, directory, mp3Directory = album.mp3Directory,
                              measured = std::move(measured), token = runToken,
                              ownership = std::move(claim.ownership)]() mutable {
                    const std::vector<AlbumGainFailure> failures =
                        rewriteAlbumGain(mp3Directory, measured.tracks, *measured.album, token);
                    auto written = std::make_shared<std::vector<QByteArray>>();
                    for (const AlbumTrack &track : measured.tracks) {
                        if (std::none_of(failures.begin(), failures.end(),
                                         [&track](const AlbumGainFailure &failure) {
                                             return failure.mp3Name == track.mp3Name;
                                         }))
                            written->push_back(track.mp3Name);
                    }
                    QMetaObject::invokeMethod(
                        run,
                        [run, directory, written, ownership = std::move(ownership)]() mutable {
                            ownership.reset();
                            run->d->albumWrittenAhead(directory, *written);
                        },
                        Qt::QueuedConnection);
                });
            }
        }
    }
    albumStepWhenDone(directory);
    finishWhenDone();
}

// An MP3 that could not be written here is not failed yet: the album's end writes it again.
void EncodingRun::Private::albumWrittenAhead(const QByteArray &directory,
                                             const std::vector<QByteArray> &written)
{
    --albumSteps;
    if (const auto found = albums.find(directory); found != albums.end()) {
        --found->second.aheadSteps;
        found->second.carrying.insert(written.begin(), written.end());
        albumStepWhenDone(directory);
    }
    finishWhenDone();
}

// Once every wave of a directory has its MP3 in place (or has failed), its album is measured and
// written to all of them. A stop leaves that to the run that finishes the directory.
void EncodingRun::Private::albumStepWhenDone(const QByteArray &directory)
{
    const auto found = albums.find(directory);
    if (found == albums.end() || !found->second.walked || found->second.encoding > 0
        || found->second.aheadSteps > 0 || stopRequested)
        return;
    auto album = std::make_shared<AlbumDirectory>(std::move(found->second));
    albums.erase(found);
    if (album->tracks.empty())
        return;
    // Written ahead counts too: the album may measure otherwise now that all have landed.
    if (album->written || !album->carrying.empty()) {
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
            auto failures = std::make_shared<std::vector<AlbumGainFailure>>(writeAlbumGain(
                album->mp3Directory, album->tracks, token, album->ahead, album->carrying));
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
