#pragma once

#include "engine/media/replaygain.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <set>
#include <vector>

/// One MP3 of an album directory, as the run knows it: landed in this run with its loudness
/// measured, or found up to date.
struct AlbumTrack
{
    QByteArray wavePath;
    QByteArray mp3Name;
    /// Nothing when not measured in this run: measured from the wave then, or read back from the
    /// MP3's own frames where the wave is gone. Its values for its own frames: the gating blocks
    /// are summed into the album's AlbumLoudness, never kept track by track.
    std::optional<TrackLoudness> loudness;
};

struct AlbumGainFailure
{
    QByteArray mp3Name;
    QString reason;
};

/// Whether every MP3 of the album in `mp3Directory` (the `tracks`, and every other MP3 there that
/// carries a track gain) already carries album values, all the same. For the worker: it reads
/// their tags.
bool albumEven(const QByteArray &mp3Directory, const std::vector<AlbumTrack> &tracks);

/// An album measured: every track of it with its loudness, in name order, and the album's own
/// values; no album values when no track could be measured (its waves are of a kind not read, or
/// silent: an album peak alone would tell a player nothing).
struct MeasuredAlbum
{
    std::vector<AlbumTrack> tracks;
    std::optional<TrackLoudness> album;
    /// The tracks handed in without their loudness that were measured here, or read back.
    AlbumLoudness added;
};

/// Measures the album of the MP3s in `mp3Directory` (ending in "/"): the `tracks`, and every
/// other MP3 there that carries a track gain of its own (its wave deleted by an earlier run).
/// `counted` holds every track of `tracks` that comes with its loudness; a track without it is
/// measured from its wave, or read back from its MP3. For the worker.
MeasuredAlbum measureAlbum(const QByteArray &mp3Directory, std::vector<AlbumTrack> tracks,
                           const AlbumLoudness &counted);

/// Whether two albums' values read the same in an MP3's frames.
bool sameAlbumFrames(const TrackLoudness &one, const TrackLoudness &other);

/// Writes `album`'s gain and peak, with each track's own, to the MP3s of `tracks` in
/// `mp3Directory`. Each MP3 is rewritten through a temporary in `temporaryDirectory` (the run's
/// workspace there, ending in "/") that is flushed and renamed over it, so that its name always
/// holds a whole file; the directory is flushed at the end; an `album` of no gain takes the album
/// frames away. For the worker. The files it could not rewrite, and why; they are left as they
/// were.
std::vector<AlbumGainFailure> rewriteAlbumGain(const QByteArray &mp3Directory,
                                               const std::vector<AlbumTrack> &tracks,
                                               const TrackLoudness &album,
                                               const QByteArray &temporaryDirectory);

/// measureAlbum (with `counted`) and rewriteAlbumGain of all its tracks: nothing is written when no
/// track could be measured, but the MP3s that carry `ahead` lose it. The MP3s named in `carrying`
/// already carry `ahead`, the album's values as measured before its last file landed: when the
/// album measures the same, only the rest is rewritten.
std::vector<AlbumGainFailure> writeAlbumGain(const QByteArray &mp3Directory,
                                             std::vector<AlbumTrack> tracks,
                                             const AlbumLoudness &counted,
                                             const QByteArray &temporaryDirectory,
                                             const std::optional<TrackLoudness> &ahead = {},
                                             const std::set<QByteArray> &carrying = {});
