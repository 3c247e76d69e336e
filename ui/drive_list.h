#pragma once

#include <QByteArray>
#include <QComboBox>

#include "engine/fs/mount_places.h"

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
