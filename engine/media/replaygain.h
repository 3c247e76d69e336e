#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

/// The loudness that ReplayGain 2.0 brings every track to, in LUFS.
inline constexpr double ReplayGainReference = -18.0;

/// The gating blocks of one measured track, as an album's gate needs them; opaque outside the
/// measurement.
struct LoudnessBlocks;

/// How many bins of loudness the gating blocks are counted in, from the absolute gate up.
inline constexpr std::size_t LoudnessBins = 760;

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

/// The most channels the meter takes.
inline constexpr quint16 MostMeteredChannels = 64;

/// Why the wave at `path` is not measured although its header reads as a wave's: it claims more
/// channels, or a sample rate, than the meter sizes its buffers for. Empty when it is measured,
/// and for a file that is not a wave or whose samples are of a kind the meter does not read.
QString loudnessRefusal(const QByteArray &path);

/// Measures the wave file at `path` from its own samples (integer PCM of 8, 16, 24 or 32 bits, or
/// 32 or 64-bit float, plain or extensible): nothing when it cannot be read, is not a regular
/// file, its samples are of another kind or loudnessRefusal refuses its header.
std::optional<TrackLoudness> measureWaveLoudness(const QByteArray &path);

/// The same for samples already in memory, interleaved, in the layout a wave's header names.
std::optional<TrackLoudness> measureSamples(const QByteArray &samples, quint16 format,
                                            quint16 bitsPerSample, quint16 channels,
                                            quint32 sampleRate);

/// `track` without its gating blocks: its values as its frames carry them.
TrackLoudness withoutBlocks(TrackLoudness track);

/// An album's loudness summed track by track, in the same few kilobytes however many tracks it
/// has: the gating blocks of every measured track, by loudness, with the peak and the length.
class AlbumLoudness
{
public:
    /// Adds the blocks, the peak and the length of `track`. A track without its blocks (read back
    /// from its frames) leaves the sum short of them: see whole().
    void add(const TrackLoudness &track);
    /// Adds every track that `other` holds.
    void add(const AlbumLoudness &other);
    /// Whether every track added came with its blocks, so that loudness() gates them all.
    bool whole() const { return m_whole; }
    /// The album's loudness over the blocks, gated as one long programme, its peak and length.
    TrackLoudness loudness() const;

private:
    std::array<double, LoudnessBins> m_counts{};
    std::array<double, LoudnessBins> m_energies{};
    double m_peak = 0.0;
    double m_seconds = 0.0;
    bool m_whole = true;
};

/// The loudness and peak of an album of `tracks`, by their values alone: the gate runs over whole
/// tracks, each weighed by its length, so that a track 10 LU below the rest drops out as its blocks
/// would. For an album some of whose tracks were read back from their frames.
TrackLoudness loudnessOfWholeTracks(const std::vector<TrackLoudness> &tracks);

/// The loudness and peak of an album of `tracks`, as one long programme: over all their blocks
/// where every track has them, else as loudnessOfWholeTracks.
TrackLoudness albumLoudness(const std::vector<TrackLoudness> &tracks);
