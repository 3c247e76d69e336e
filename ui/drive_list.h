#pragma once

#include <QByteArray>
#include <QComboBox>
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

/// The drive list: one entry per place, its path kept under Qt::UserRole and shown as its tooltip.
class DriveList : public QComboBox
{
    Q_OBJECT
public:
    /// Lists the current places and selects the one that holds the working directory.
    explicit DriveList(QWidget *parent = nullptr);

    /// Replaces the entries; none is selected afterwards, and nothing is signalled.
    void setPlaces(const QList<Place> &places);

    /// Selects the place that holds `path` (the deepest one that contains it). False when no entry
    /// holds it or the place cannot be read; the selection then stays.
    bool setDrive(const QByteArray &path);

    /// The path of the selected place; empty when none is selected.
    QByteArray drivePath() const;

    /// The path kept by the entry at `index`.
    QByteArray entryPath(int index) const;

    /// The index of the deepest place that contains `path`, or -1.
    int placeIndexFor(const QByteArray &path) const;

Q_SIGNALS:
    /// The selected place changed, by the user or by code. A place that cannot be read is never
    /// selected: the previous one comes back and nothing is signalled.
    void driveChanged();

private:
    void onIndexChanged(int index);

    int m_acceptedIndex = -1;
};
