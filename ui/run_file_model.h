#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>

#include <deque>
#include <optional>

struct RunEvent;
struct RunProgress;

/// The files of the current (or last) run and how each stands, for a list a person can follow:
/// every file that is encoding, the latest that ended, and every failure. A run of 100,000 files
/// keeps no more than that, never every path; the files still to come are one row that counts
/// them.
class RunFileModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class State { Waiting, Encoding, Done, UpToDate, Failed, Stopped };
    enum Column { NameColumn, Mp3Column, StateColumn, TimeColumn, ColumnCount };
    /// The failed file's reason, and its encoder's last lines, for the row's details.
    static constexpr int ReasonRole = Qt::UserRole;
    static constexpr int OutputRole = Qt::UserRole + 1;
    static constexpr int StateRole = Qt::UserRole + 2;
    /// How many files that ended well stay in the list.
    static constexpr qsizetype RecentFiles = 200;
    /// How many failures stay; beyond that the oldest give way, as the end text counts them all.
    static constexpr qsizetype MostFailures = 10000;

    explicit RunFileModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    /// Reads how far each encoding file has got: its temporary's size against what its MP3
    /// should come to. For a timer while the run goes on.
    void updatePercents();

    /// Takes the run's `event` into the list.
    void take(const RunEvent &event);
    /// Takes the run's progress: how many files are still to come, once the count is in.
    void takeProgress(const RunProgress &progress);
    /// Forgets the last run's files, for a new run.
    void clear();

private:
    struct Entry
    {
        QString name{};
        // The MP3 it makes, named as the run named it (from a track list, say).
        QString mp3{};
        State state = State::Encoding;
        // The encoder's hidden temporary: how the run's later events find the file.
        QByteArray temporaryPath{};
        quint64 expectedBytes = 0;
        qint64 elapsedMs = 0;
        std::optional<int> percent{};
        QString reason{};
        QByteArray output{};
    };

    // The rows are the running files in the order they started, then the failures, then the
    // latest files that ended well (the oldest first), then the row of those still to come.
    const Entry *entryAt(int row) const;
    int failedStart() const { return int(m_running.size()); }
    int recentStart() const { return failedStart() + int(m_failed.size()); }
    int waitingRow() const;
    std::optional<Entry> takeRunning(const QByteArray &temporaryPath);
    void addRecent(Entry entry);
    void addFailed(Entry entry);
    // Appends `entry` to `entries`, whose rows begin at `firstRow`; past `most` the oldest goes.
    void addKeepingAtMost(std::deque<Entry> &entries, int firstRow, qsizetype most, Entry entry);

    std::deque<Entry> m_running;
    std::deque<Entry> m_failed;
    std::deque<Entry> m_recent;
    // The files still to come, once the count is in.
    quint64 m_waiting = 0;
};
