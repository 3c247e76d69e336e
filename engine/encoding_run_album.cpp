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
