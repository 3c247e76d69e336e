#include "engine/fs/volume_space.h"

#include <cstdlib>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "engine/fs/native_path.h"

namespace {

// An encoder writes through a buffer of a few KiB up to 64 KiB, and FAT and exFAT hand out room in
// clusters of up to some hundred KiB; a write fails when less is free than it asks for. So a
// failure with less than this free was the volume's; and a volume with less holds no minute of
// MP3 at any common bitrate, so no further file could land there either.
constexpr quint64 NoRoomBytes = quint64(1) << 20;
// Volumes made with huge allocation units fill a whole unit with each new piece of a file.
constexpr quint64 NoRoomBlocks = 16;

// The path, or the nearest directory above it that is there: a directory that could not be made
// for want of room lies on its parent's volume.
QByteArray existingPart(const QByteArray &path)
{
    QByteArray existing = withoutTrailingSlash(path.isEmpty() ? QByteArray(".") : path);
    struct stat status;
    while (::stat(existing.constData(), &status) != 0) {
        const qsizetype slash = existing.lastIndexOf('/');
        if (slash < 0)
            return QByteArrayLiteral(".");
        existing = slash == 0 ? QByteArray("/") : existing.left(slash);
    }
    return existing;
}

} // namespace

std::optional<VolumeSpace> volumeSpace(const QByteArray &path)
{
    struct statvfs volume;
    if (::statvfs(existingPart(path).constData(), &volume) != 0)
        return std::nullopt;
    const quint64 unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    VolumeSpace space{quint64(volume.f_bavail) * unit, unit, std::nullopt};
    if (volume.f_files != 0)
        space.freeFiles = quint64(volume.f_favail);
    return space;
}

bool hasNoRoomLeft(const VolumeSpace &space)
{
    return space.freeBytes < qMax(NoRoomBytes, NoRoomBlocks * space.blockSize)
           || space.freeFiles == quint64(0);
}

bool volumeIsFull(const QByteArray &directory)
{
    const std::optional<VolumeSpace> space = volumeSpace(directory);
    return space && hasNoRoomLeft(*space);
}

QByteArray mountPointOf(const QByteArray &path)
{
    QByteArray resolved = existingPart(path);
    if (char *real = ::realpath(resolved.constData(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    struct stat status;
    if (::stat(resolved.constData(), &status) != 0)
        return resolved;
    const dev_t device = status.st_dev;
    while (resolved != "/") {
        const qsizetype slash = resolved.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : resolved.left(slash);
        if (::stat(parent.constData(), &status) != 0 || status.st_dev != device)
            break;
        resolved = parent;
    }
    return resolved;
}
