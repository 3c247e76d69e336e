#pragma once

#include <QByteArray>
#include <QGroupBox>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;
class DirectoryList;
class DriveList;
class PathBox;
struct WaveCount;

/// The Selection frame: the volume and the directory to encode, the box that shows it, whether
/// the run deletes the wave files and recurses, Encode, and the count of the files a run would
/// encode.
class SelectionFrame : public QGroupBox
{
    Q_OBJECT
public:
    explicit SelectionFrame(QWidget *parent = nullptr);

    /// The open directory, as file system bytes: what the count and the run encode.
    QByteArray directory() const;
    /// The open directory as the path box shows it.
    QString shownDirectory() const;
    /// Opens `path` (file system bytes, relative to the working directory or absolute); the drive
    /// list follows it. False, with nothing changed, when it is not a directory.
    bool openDirectory(const QByteArray &path);
    /// Opens `start` as the window opens: the user's home when it is empty or not a directory.
    void openStartDirectory(const QString &start);

    bool deleteWaves() const;
    bool recurse() const;

    /// Shows `count` on the count label; the last count shown stays until the next one.
    void showCount(const WaveCount &count);
    /// Says on the count label that a count is out; the last count's total stays.
    void showCounting();
    /// Shows the last count again, when the one out was given up.
    void showLastCount();
    /// The wave files of the count shown last.
    quint64 waveTotal() const;
    /// Shows or hides the count label, as counting is switched on or off.
    void setCountShown(bool shown);

    /// Switches off, or on again, everything that picks the directory or the run's options.
    void setChoosingEnabled(bool enabled);
    /// The Encode button, where the keyboard focus goes back to after a run.
    QPushButton *encodeButton() const;

Q_SIGNALS:
    /// Another directory was opened, by the user or by code.
    void directoryOpened();
    /// Recursing was switched on or off: the files to encode are others.
    void recurseChanged();
    void encodeClicked();
    void browseClicked();

private:
    void driveChosen();

    DriveList *m_driveList = nullptr;
    DirectoryList *m_directoryList = nullptr;
    QPushButton *m_browse = nullptr;
    PathBox *m_pathBox = nullptr;
    QPushButton *m_encode = nullptr;
    QCheckBox *m_deleteWaves = nullptr;
    QCheckBox *m_recurse = nullptr;
    QLabel *m_waveCountLabel = nullptr;
    quint64 m_waveTotal = 0;
    QString m_countCaption;
};
