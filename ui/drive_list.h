#pragma once

#include <QByteArray>
#include <QComboBox>
#include <QList>
#include <QString>

/// A mounted volume that holds files, as the drive list offers it.
struct Volume
{
    /// The mount point, as file system bytes.
    QByteArray mountPoint;
    /// The file system's label; empty when it has none.
    QString label;
    /// The device number of the mounted file system (major and minor), to find its label.
    quint64 device = 0;
};

/// The volumes of a /proc/self/mountinfo text that hold files, by mount point: pseudo file systems
/// and the tmpfs mounts of /run and /dev are left out, and of two mounts on one mount point only
/// the later, visible one is kept.
QList<Volume> volumesFromMountInfo(const QByteArray &mountInfo);

/// The volumes mounted now, with their labels, leaving out mount points that are not directories.
QList<Volume> mountedVolumes();

/// The drive list: one entry per mounted volume, its text the mount point followed by the label in
/// brackets where the volume has one. Each entry keeps its mount point's bytes under Qt::UserRole.
class DriveList : public QComboBox
{
    Q_OBJECT
public:
    /// Lists the mounted volumes and selects the one that holds the working directory.
    explicit DriveList(QWidget *parent = nullptr);

    /// Replaces the entries; none is selected afterwards, and nothing is signalled.
    void setVolumes(const QList<Volume> &volumes);

    /// Selects the volume that holds `path` (the longest mount point that leads it). False when no
    /// entry holds it or the volume cannot be read; the selection then stays.
    bool setDrive(const QByteArray &path);

    /// The mount point of the selected volume; empty when none is selected.
    QByteArray drivePath() const;

    /// The mount point kept by the entry at `index`.
    QByteArray entryPath(int index) const;

    /// The index of the entry whose volume holds `path`, or -1.
    int volumeIndexFor(const QByteArray &path) const;

Q_SIGNALS:
    /// The selected volume changed, by the user or by code. A volume that cannot be read is never
    /// selected: the previous one comes back and nothing is signalled.
    void driveChanged();

private:
    void onIndexChanged(int index);

    int m_acceptedIndex = -1;
};
