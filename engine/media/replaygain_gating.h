#pragma once

// The gate of EBU R128's integrated loudness over binned gating blocks, shared by the meter
// (replaygain_meter.cpp), which bins a track's blocks, and the album's sum (replaygain.cpp),
// which gates them again over all of its tracks. Nothing outside the two includes it.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "engine/media/replaygain.h"

// The gating blocks of one track (400 ms, one every 100 ms) above the absolute gate, by loudness
// in bins of 0.1 LU, each bin with its count and the sum of its blocks' energies: what the gate
// of an album needs, in a few kilobytes however long the track.
struct LoudnessBlocks
{
    std::array<quint32, LoudnessBins> counts{};
    std::array<double, LoudnessBins> energies{};
    // The bins that hold any block, [first, end): an album sums only those.
    std::size_t first = LoudnessBins;
    std::size_t end = 0;
};

// The gates of EBU R128's integrated loudness, in LUFS and in LU below the ungated mean.
inline constexpr double AbsoluteGate = -70.0;
inline constexpr double RelativeGate = -10.0;
// The loudness of a mean square of 1, K-weighted.
inline constexpr double LoudnessOffset = -0.691;
// The blocks' bins, from the absolute gate up; a louder block goes into the top one. Bins keep the
// memory flat however long the recording, and are far finer than the 0.1 dB a gain is written with.
inline constexpr double BinsPerLu = 10.0;
inline constexpr std::size_t BlockBins = LoudnessBins;

// The energy of a block `loudness` LUFS loud, K-weighted, and the loudness of an energy.
inline double energyOf(double loudness)
{
    return std::pow(10.0, (loudness - LoudnessOffset) / 10.0);
}

inline double loudnessOf(double energy)
{
    return LoudnessOffset + 10.0 * std::log10(energy);
}

// The integrated loudness of the blocks binned in `counts` and `energies`: the mean above the
// relative gate, which lies 10 LU below the mean of all blocks. The bin of the gate itself counts
// from its lower edge.
template<typename Counts>
std::optional<double> gatedLoudness(const Counts &counts,
                                    const std::array<double, BlockBins> &energies)
{
    const auto meanFrom = [&](std::size_t first) -> std::optional<double> {
        double count = 0.0;
        double energy = 0.0;
        for (std::size_t bin = first; bin < BlockBins; ++bin) {
            count += counts[bin];
            energy += energies[bin];
        }
        if (count <= 0.0 || energy <= 0.0)
            return std::nullopt;
        return loudnessOf(energy / count);
    };
    const std::optional<double> ungated = meanFrom(0);
    if (!ungated)
        return std::nullopt;
    const double gate = *ungated + RelativeGate;
    const auto first = std::size_t(std::max(0.0, std::ceil((gate - AbsoluteGate) * BinsPerLu)));
    return meanFrom(std::min(first, BlockBins - 1));
}

// The bin of a block `loudness` LUFS loud, at or above the absolute gate.
inline std::size_t binOf(double loudness)
{
    return std::min(BlockBins - 1, std::size_t((loudness - AbsoluteGate) * BinsPerLu));
}
