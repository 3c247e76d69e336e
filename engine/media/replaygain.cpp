/*
 * Works out ReplayGain values and combines tracks into an album by one of two routes.
 * albumLoudness sums the tracks' binned gating blocks and gates the sums; when a track lacks
 * blocks, it gates whole tracks by length instead. Both routes return an album without blocks, so
 * adding that result to an AlbumLoudness makes it no longer whole.
 */
#include "engine/media/replaygain.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/media/replaygain_gating.h"

std::optional<double> TrackLoudness::gain() const
{
    if (!loudness)
        return std::nullopt;
    // A track at -23 LUFS gets +5 dB, one at -9 LUFS gets -9 dB.
    return ReplayGainReference - *loudness;
}

TrackLoudness withoutBlocks(TrackLoudness track)
{
    track.blocks.reset();
    return track;
}

void AlbumLoudness::add(const TrackLoudness &track)
{
    m_peak = std::max(m_peak, track.peak);
    m_seconds += track.seconds;
    // Peak and length are already counted by here; once cleared, m_whole stays false.
    if (!track.blocks) {
        m_whole = false;
        return;
    }
    // A silent track's range is empty (first is past end), so it adds nothing yet leaves the album
    // whole.
    for (std::size_t bin = track.blocks->first; bin < track.blocks->end; ++bin) {
        m_counts[bin] += track.blocks->counts[bin];
        m_energies[bin] += track.blocks->energies[bin];
    }
}

void AlbumLoudness::add(const AlbumLoudness &other)
{
    m_peak = std::max(m_peak, other.m_peak);
    m_seconds += other.m_seconds;
    m_whole = m_whole && other.m_whole;
    for (std::size_t bin = 0; bin < BlockBins; ++bin) {
        m_counts[bin] += other.m_counts[bin];
        m_energies[bin] += other.m_energies[bin];
    }
}

TrackLoudness AlbumLoudness::loudness() const
{
    TrackLoudness album;
    album.loudness = gatedLoudness(m_counts, m_energies);
    album.peak = m_peak;
    album.seconds = m_seconds;
    return album;
}

TrackLoudness loudnessOfWholeTracks(const std::vector<TrackLoudness> &tracks)
{
    TrackLoudness album;
    for (const TrackLoudness &track : tracks) {
        album.peak = std::max(album.peak, track.peak);
        album.seconds += track.seconds;
    }
    // Averages power, not decibels. Equally long tracks at -20 and -40 LUFS average about -23, so
    // the second pass gates at -33 and leaves -20.
    const auto meanOver = [&tracks](double gate) -> std::optional<double> {
        double power = 0.0;
        double seconds = 0.0;
        for (const TrackLoudness &track : tracks) {
            if (track.loudness && *track.loudness >= gate && track.seconds > 0.0) {
                power += track.seconds * std::pow(10.0, *track.loudness / 10.0);
                seconds += track.seconds;
            }
        }
        if (seconds <= 0.0 || power <= 0.0)
            return std::nullopt;
        return 10.0 * std::log10(power / seconds);
    };
    // With no track at or above the absolute gate, the loudness stays empty.
    if (const std::optional<double> ungated = meanOver(AbsoluteGate))
        album.loudness = meanOver(*ungated + RelativeGate);
    return album;
}

TrackLoudness albumLoudness(const std::vector<TrackLoudness> &tracks)
{
    AlbumLoudness album;
    for (const TrackLoudness &track : tracks)
        album.add(track);
    // Without every track's blocks the gate cannot be run again over the whole album.
    if (!album.whole() || tracks.empty())
        return loudnessOfWholeTracks(tracks);
    return album.loudness();
}
