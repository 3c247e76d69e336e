#pragma once

#include "engine/replaygain.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

/// One MP3 of an album directory, as the run knows it: landed in this run with its loudness
/// measured, or found up to date.
struct AlbumTrack
{
    QByteArray wavePath;
    QByteArray mp3Name;
    /// Nothing when not measured in this run: measured from the wave then, or read back from the
    /// MP3's own frames where the wave is gone.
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

/// Measures the album of the MP3s in `mp3Directory` (ending in "/"): the `tracks`, and every
/// other MP3 there that carries a track gain of its own (its wave deleted by an earlier run), and
/// writes the album's gain and peak, with each track's own, to every one of them. Each MP3 is
/// rewritten through a temporary of `runToken` that is flushed and renamed over it, so that its
/// name always holds a whole file; the directory is flushed at the end. For the worker: it
/// reads and writes every MP3 of the directory. Nothing is written when no track could be
/// measured. The files it could not rewrite, and why; they are left as they were.
std::vector<AlbumGainFailure> writeAlbumGain(const QByteArray &mp3Directory,
                                             std::vector<AlbumTrack> tracks, quint64 runToken);
