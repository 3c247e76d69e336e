#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

/// What a run writes of loudness into its MP3s: nothing, each file's own, or each file's own and
/// its directory's.
enum class ReplayGainMode { Off, Track, Album };

/// The mode's name as settings and the command line spell it: "off", "track", "album".
QString replayGainModeName(ReplayGainMode mode);
/// The mode that `name` spells (any case), or nothing.
std::optional<ReplayGainMode> replayGainModeNamed(QStringView name);

/// The loudness that ReplayGain 2.0 brings every track to, in LUFS.
inline constexpr double ReplayGainReference = -18.0;

/// The gating blocks of one measured track, as an album's gate needs them; opaque outside the
/// measurement.
struct LoudnessBlocks;

/// One track's loudness, measured from its samples or read back from its MP3.
struct TrackLoudness
{
    /// Integrated loudness in LUFS; nothing for a track too quiet to be measured (silence).
    std::optional<double> loudness;
    /// The largest sample, 1.0 at full scale.
    double peak = 0.0;
    double seconds = 0.0;
    /// Present when measured here: an album made only of measured tracks is gated exactly over
    /// all their blocks. A track read back from its tags is weighed by its length instead.
    std::shared_ptr<const LoudnessBlocks> blocks;

    /// The gain to the reference, in dB, or nothing for silence.
    std::optional<double> gain() const;
};

/// Measures the wave file at `path` from its own samples (integer PCM of 8, 16, 24 or 32 bits, or
/// 32 or 64-bit float, plain or extensible): nothing when it cannot be read or its samples are of
/// another kind.
std::optional<TrackLoudness> measureWaveLoudness(const QByteArray &path);

/// The same for samples already in memory, interleaved, in the layout a wave's header names.
std::optional<TrackLoudness> measureSamples(const QByteArray &samples, quint16 format,
                                            quint16 bitsPerSample, quint16 channels,
                                            quint32 sampleRate);

/// The loudness and peak of an album of `tracks`, as one long programme.
TrackLoudness albumLoudness(const std::vector<TrackLoudness> &tracks);
