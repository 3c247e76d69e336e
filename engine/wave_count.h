#pragma once

#include <QByteArray>
#include <QList>

/// What a count found.
struct WaveCount
{
    quint64 waveFiles = 0;
    /// Their bytes, when asked for.
    quint64 waveBytes = 0;
    /// Directories that vanished or could not be read (paths without a trailing "/"); they count
    /// as empty.
    QList<QByteArray> unreadableDirectories;
};

/// Counts the wave files that a run from `directory` would hand to the encoder, by the same
/// listing rules as the walk, with every subdirectory at every depth when `recurse` is set. Their
/// sizes cost a look at each file, so they are added up only when `withSizes` is set.
WaveCount CountWaveFiles(const QByteArray &directory, bool recurse, bool withSizes = false);
