#pragma once

#include "engine/media/replaygain.h"

#include <QByteArray>
#include <QString>

#include <optional>

/// The gain as players read it from a TXXX frame: "-6.52 dB".
QString replayGainText(double gain);
/// The peak as players read it: "0.988553".
QString replayGainPeakText(double peak);

/// Writes the track's REPLAYGAIN_TRACK_GAIN and REPLAYGAIN_TRACK_PEAK frames when `track` is
/// given, and the album's REPLAYGAIN_ALBUM_* frames when `album` is, into the ID3v2 tag of the MP3
/// at `path`, replacing frames of those names; other frames and an ID3v1 tag stay. A gain that is
/// nothing (silence) removes its frame, and for the album its peak's too. Empty, or why it failed.
/// The MP3 is opened as openTagFile opens it: a link, a FIFO or anything but a regular file is
/// refused.
QString writeReplayGainFrames(const QByteArray &path, const std::optional<TrackLoudness> &track,
                              const std::optional<TrackLoudness> &album);

/// The same for the MP3 open for reading and writing at `descriptor`, which must be a regular file
/// and stays open (its offset left anywhere).
QString writeReplayGainFrames(int descriptor, const std::optional<TrackLoudness> &track,
                              const std::optional<TrackLoudness> &album);

/// The track's loudness and peak as the MP3 at `path` carries them in its frames, with its length
/// from its audio; nothing when it has no REPLAYGAIN_TRACK_GAIN frame or is not a regular file.
std::optional<TrackLoudness> readTrackLoudnessBack(const QByteArray &path);

/// The four frames' texts by name, as a player reads them, for a dump or a test; all empty for a
/// file that is not a regular one.
struct ReplayGainFrames
{
    QString trackGain;
    QString trackPeak;
    QString albumGain;
    QString albumPeak;
};
ReplayGainFrames readReplayGainFrames(const QByteArray &path);
