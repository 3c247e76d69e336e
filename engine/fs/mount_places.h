#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

/// A place the drive list offers: a directory to start from and the name it is listed under.
struct Place
{
    /// The directory, as file system bytes, without a trailing "/".
    QByteArray path;
    /// The entry's text.
    QString name;

    /// Field-by-field equality.
    bool operator==(const Place &) const = default;
};

/// The places in list order: `home`, `music` when it is a directory other than home (named as
/// QStandardPaths names them, "Home" and "Music"), then the volumes of the /proc/self/mountinfo
/// text `mountInfo` that can hold a user's files: removable media under /media and /run/media,
/// named by their mount directory (the label they were mounted by), then the other file systems by
/// mount point, each followed by its label in `labels` (by device number) in brackets. Pseudo and
/// memory file systems, squashfs, read-only loop images, mounts inside system directories and bind
/// mounts of them are left out, and of two mounts on one mount point only the later, visible one is
/// kept.
QList<Place> placesFrom(const QByteArray &mountInfo, const QByteArray &home,
                        const QByteArray &music, const QHash<quint64, QString> &labels = {});

/// The places of this machine now, leaving out mount points that are not directories.
QList<Place> currentPlaces();

/// Whether `path` is `directory` or lies below it (both absolute, without a trailing "/").
bool isUnder(const QByteArray &path, const QByteArray &directory);
