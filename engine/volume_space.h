#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

/// The room left on the volume that holds `path`, for a writer without privileges: what it can
/// still fill, and its unit of allocation. Nothing when the volume cannot be asked.
struct VolumeSpace
{
    quint64 freeBytes = 0;
    quint64 blockSize = 0;
};

std::optional<VolumeSpace> volumeSpace(const QByteArray &path);

/// Whether a write on a volume with `space` left would fail for want of room: too little is free
/// for one more write of an encoder, rounded up to the volume's allocation unit, and for any
/// recording worth its MP3.
bool hasNoRoomLeft(const VolumeSpace &space);

/// Whether the volume that holds `directory` has no room left; false when it cannot be told.
bool volumeIsFull(const QByteArray &directory);

/// The directory that `path` (an existing directory) is mounted at: the highest directory above
/// it, as resolved, still on the same device.
QByteArray mountPointOf(const QByteArray &path);
