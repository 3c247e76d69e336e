#pragma once

#include "engine/walk/largest_waves.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <cstddef>
#include <vector>

/// What a count found.
struct WaveCount
{
    quint64 waveFiles = 0;
    /// Their bytes, when asked for.
    quint64 waveBytes = 0;
    /// Wave files left out because their MP3 is up to date (only when a run would skip them).
    quint64 upToDate = 0;
    /// Directories that vanished or could not be read (paths without a trailing "/"); they count
    /// as empty.
    QList<QByteArray> unreadableDirectories;
    /// The largest of the wave files counted, largest first, at most as many as asked for.
    std::vector<SizedWave> largest;
};

/// Counts the wave files that a run from `directory` would hand to the encoder, by the same
/// listing rules as the walk, with every subdirectory at every depth when `recurse` is set. Their
/// sizes cost a look at each file, so they are added up only when `withSizes` is set.
WaveCount CountWaveFiles(const QByteArray &directory, bool recurse, bool withSizes = false);

struct RunOptions;

/// Counts the wave files that a run with `options` would hand to the encoder, with their sizes
/// when `withSizes` is set: when it skips what is up to date, each file is named as the run names
/// it and its MP3 looked at (sizes then come at no extra cost), and those the run would leave out
/// are counted apart; an MP3's answer is kept while it and its wave keep their size and time, so
/// a count again reads none of them. The `largest` of them are kept too, as many as asked for
/// (with sizes). When `cancelled` turns true, the count ends at the next file or directory with
/// what it has.
WaveCount CountFilesToEncode(const RunOptions &options, bool withSizes = true,
                             std::size_t largest = 0, const std::atomic<bool> *cancelled = nullptr);
