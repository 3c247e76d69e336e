#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

/// The room left on the volume that holds `path` (or, while it is not there, the nearest directory
/// above it), for a writer without privileges: what it can still fill, and its unit of allocation.
/// Nothing when the volume cannot be asked.
struct VolumeSpace
{
    quint64 freeBytes = 0;
    quint64 blockSize = 0;
    /// The files that can still be made, where the volume has a fixed number of them (FAT and
    /// exFAT have none and say 0 of 0).
    std::optional<quint64> freeFiles;
};

std::optional<VolumeSpace> volumeSpace(const QByteArray &path);

/// Whether a write on a volume with `space` left would fail for want of room: too little is free
/// for one more write of an encoder, rounded up to the volume's allocation unit, and for any
/// recording worth its MP3; or no file can be made there.
bool hasNoRoomLeft(const VolumeSpace &space);

/// Whether the volume that holds `directory` has no room left; false when it cannot be told.
bool volumeIsFull(const QByteArray &directory);

/// The directory that the volume of `path` is mounted at, `path` taken as volumeSpace takes it:
/// the highest directory above it, as resolved, still on the same device.
QByteArray mountPointOf(const QByteArray &path);
