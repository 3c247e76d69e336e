#include "engine/run/encoding_run_private.h"

// Every wave of the directory is with an encoder or done, and each is measured long before its
// encoder ends: the album can be measured now, while the last encoders run, rather than after.
void EncodingRun::Private::measureAlbumAhead(const QByteArray &directory)
{
    AlbumDirectory &album = albums.at(directory);
    if (album.encoding == 0 || stopRequested || !writesAlbumGain())
        return;
    // Landed waves are no longer in `measuring`: each track is in one of the two.
    const std::size_t tracksBefore = album.tracks.size();
    ++album.aheadSteps;
    ++albumSteps;
    // The directory's descriptor goes along, open for as long as the worker reads through it.
    worker.start([run = q, directory, mp3Directory = albumMp3Path(album),
                  descriptor = album.mp3Descriptor, known = album.tracks, counted = album.loudness,
                  measuring = album.measuring, tracksBefore]() mutable {
        for (auto &[track, loudness] : measuring) {
            const std::optional<TrackLoudness> measured = loudness.get();
            if (measured)
                counted.add(*measured);
            // One its own measurement could not read is not measured again, nor read back from
            // an MP3 that has yet to land: it stands for nothing, neither in the sum nor over
            // whole tracks.
            track.loudness = measured ? withoutBlocks(*measured) : TrackLoudness{};
            known.push_back(std::move(track));
        }
        auto measured =
            std::make_shared<MeasuredAlbum>(measureAlbum(mp3Directory, std::move(known), counted));
        QMetaObject::invokeMethod(
            run,
            [run, directory, measured, tracksBefore] {
                run->d->albumMeasuredAhead(directory, std::move(*measured), tracksBefore);
            },
            Qt::QueuedConnection);
    });
}

// The MP3s to come take the album's values as they land; those landed already, and those found
// up to date, are written now.
void EncodingRun::Private::albumMeasuredAhead(const QByteArray &directory, MeasuredAlbum measured,
                                              std::size_t tracksBefore)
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
        const auto named = [&measured](const QByteArray &name) -> AlbumTrack * {
            const auto at = std::lower_bound(measured.tracks.begin(), measured.tracks.end(), name,
                                             [](const AlbumTrack &track, const QByteArray &wanted) {
                                                 return track.mp3Name < wanted;
                                             });
            return at != measured.tracks.end() && at->mp3Name == name ? &*at : nullptr;
        };
        // The tracks it was handed without their loudness are measured now, not again at the
        // album's end; those that landed since carry their own values, as their landing measured
        // them.
        album.loudness.add(measured.added);
        for (std::size_t i = 0; i < album.tracks.size(); ++i) {
            AlbumTrack &track = album.tracks[i];
            if (AlbumTrack *same = named(track.mp3Name)) {
                if (i >= tracksBefore)
                    same->loudness = track.loudness;
                else if (!track.loudness)
                    track.loudness = same->loudness;
            }
        }
        std::set<QByteArray> onTheirWay;
        for (const auto &[track, loudness] : album.measuring)
            onTheirWay.insert(track.mp3Name);
        std::erase_if(measured.tracks, [&onTheirWay](const AlbumTrack &track) {
            return onTheirWay.contains(track.mp3Name);
        });
        writeAlbumAhead(album, std::move(measured.tracks));
    }
    albumStepWhenDone(directory);
    finishWhenDone();
}

// Writes the album's values measured ahead to `tracks`, MP3s in place that do not carry them.
void EncodingRun::Private::writeAlbumAhead(AlbumDirectory &album, std::vector<AlbumTrack> tracks)
{
    if (tracks.empty() || !album.ahead)
        return;
    DirectoryClaims::Claim claim = claims.claim(albumMp3Descriptor(album));
    if (!claim.ownership)
        return;
    ++album.aheadSteps;
    ++albumSteps;
    worker.start([run = q, directory = album.directory, mp3Directory = albumMp3Path(album),
                  tracks = std::move(tracks), values = *album.ahead,
                  ownership = std::move(claim.ownership)]() mutable {
        const std::vector<AlbumGainFailure> failures = rewriteAlbumGain(
            mp3Directory, tracks, values, descriptorPath(ownership->workspace()->get(), {}));
        auto written = std::make_shared<std::vector<QByteArray>>();
        for (const AlbumTrack &track : tracks) {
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
