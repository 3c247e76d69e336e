/*
 * Turns a run's events into table rows held in three queues and one counter. A started file enters
 * the running queue, and the event that ends it moves it to the failures or the recent files,
 * matched by the path of its temporary. Where a block of rows begins is computed from the sizes of
 * the blocks before it, so row numbers must be taken before a queue changes, and the change itself
 * belongs between the matching begin and end calls. Percents come from polling the temporaries'
 * sizes, not from events.
 */
#include "ui/run_file_model.h"

#include <algorithm>

#include <sys/stat.h>

#include "engine/run/run_events.h"
#include "engine/run/run_progress.h"

using namespace Qt::StringLiterals;

namespace {

QString stateText(RunFileModel::State state)
{
    switch (state) {
    case RunFileModel::State::Waiting:
        return u"waiting"_s;
    case RunFileModel::State::Encoding:
        return u"encoding"_s;
    case RunFileModel::State::Done:
        return u"done"_s;
    case RunFileModel::State::UpToDate:
        return u"up to date"_s;
    case RunFileModel::State::Failed:
        return u"failed"_s;
    case RunFileModel::State::Stopped:
        return u"stopped"_s;
    }
    return {};
}

// A time taken, to the tenth of a second under a minute, else as minutes and seconds.
QString durationText(qint64 ms)
{
    // 12340 ms gives "12.3 s"; from 60000 ms on clockText() takes over.
    if (ms < 60000)
        return u"%1 s"_s.arg(double(ms) / 1000, 0, 'f', 1);
    return clockText(ms);
}

} // namespace

RunFileModel::RunFileModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int RunFileModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // With 2 running, 1 failed, 5 recent and 30 waiting files this is 2 + 1 + 5 + 1 = 9 rows.
    return recentStart() + int(m_recent.size()) + (m_waiting > 0 ? 1 : 0);
}

int RunFileModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

int RunFileModel::waitingRow() const
{
    // A valid index has no row -1, so data() cannot mistake a file for the waiting row when
    // nothing waits.
    return m_waiting > 0 ? recentStart() + int(m_recent.size()) : -1;
}

const RunFileModel::Entry *RunFileModel::entryAt(int row) const
{
    if (row < 0)
        return nullptr;
    // With 2 running and 1 failed file, row 1 is m_running[1], row 2 is m_failed[0] and row 3 is
    // m_recent[0].
    if (row < failedStart())
        return &m_running[std::size_t(row)];
    if (row < recentStart())
        return &m_failed[std::size_t(row - failedStart())];
    if (row < recentStart() + int(m_recent.size()))
        return &m_recent[std::size_t(row - recentStart())];
    return nullptr;
}

QVariant RunFileModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // This row has no Entry behind it, so it is answered before entryAt(), which gives nullptr for
    // it.
    if (index.row() == waitingRow()) {
        if (role == StateRole)
            return QVariant::fromValue(int(State::Waiting));
        if (role != Qt::DisplayRole)
            return {};
        if (index.column() == NameColumn)
            return m_waiting == 1 ? u"1 more file"_s : u"%1 more files"_s.arg(m_waiting);
        return index.column() == StateColumn ? stateText(State::Waiting) : QString();
    }
    const Entry *entry = entryAt(index.row());
    if (!entry)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == NameColumn)
            return entry->name;
        if (index.column() == Mp3Column)
            return entry->mp3;
        if (index.column() == StateColumn) {
            // Busy where no length is known; never 100 % before the MP3 is proven.
            if (entry->state == State::Encoding && entry->percent)
                return u"encoding, %1 %"_s.arg(*entry->percent);
            if (entry->state == State::Failed)
                return u"failed: "_s + entry->reason;
            return stateText(entry->state);
        }
        // Only Landed and WaveKept set a time, so the cell stays empty for running, up-to-date and
        // failed files.
        if (index.column() == TimeColumn && entry->elapsedMs > 0)
            return durationText(entry->elapsedMs);
        return {};
    case Qt::ToolTipRole:
        return entry->state == State::Failed ? QVariant(entry->reason) : QVariant();
    case ReasonRole:
        return entry->reason;
    case OutputRole:
        return entry->output;
    case StateRole:
        return QVariant::fromValue(int(entry->state));
    default:
        return {};
    }
}

QVariant RunFileModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return u"File"_s;
    case Mp3Column:
        return u"MP3"_s;
    case StateColumn:
        return u"State"_s;
    case TimeColumn:
        return u"Time"_s;
    default:
        return {};
    }
}

void RunFileModel::take(const RunEvent &event)
{
    switch (event.kind) {
    case RunEvent::Kind::Started: {
        // A new file goes to the end of the running block, which is the row where the failures
        // begin until the insertion is done.
        const int row = failedStart();
        beginInsertRows({}, row, row);
        m_running.push_back({.name = event.file,
                             .mp3 = event.mp3,
                             .state = State::Encoding,
                             .temporaryPath = event.path,
                             .expectedBytes = event.bytes});
        endInsertRows();
        break;
    }
    case RunEvent::Kind::UpToDate:
        // Such a file was never among the running ones, so it goes straight to the recent files.
        addRecent({.name = event.file, .state = State::UpToDate});
        break;
    case RunEvent::Kind::Landed:
    case RunEvent::Kind::WaveKept:
        // An event whose path matches no running file changes nothing.
        if (std::optional<Entry> entry = takeRunning(event.path)) {
            entry->state = event.kind == RunEvent::Kind::Landed ? State::Done : State::Stopped;
            entry->elapsedMs = event.elapsedMs;
            addRecent(std::move(*entry));
        }
        break;
    case RunEvent::Kind::Failed: {
        // Failed before its encoder could start, or at its delete, it has no row yet.
        std::optional<Entry> entry = event.path.isEmpty() ? std::nullopt : takeRunning(event.path);
        if (!entry)
            entry = Entry{.name = event.file};
        entry->state = State::Failed;
        entry->reason = event.text;
        entry->output = event.output;
        addFailed(std::move(*entry));
        break;
    }
    default:
        break;
    }
}

void RunFileModel::takeProgress(const RunProgress &progress)
{
    // The counts are unsigned: before the total is in, 0 - 3 would wrap to a huge number. With 45
    // files in total and 7 started, 38 wait.
    const quint64 waiting =
        progress.total > progress.started ? progress.total - progress.started : 0;
    if (waiting == m_waiting)
        return;
    const int row = recentStart() + int(m_recent.size());
    // The waiting row goes, comes or just changes its number. rowCount() depends on m_waiting, so
    // the first two cases set it between the begin and end calls.
    if (m_waiting > 0 && waiting == 0) {
        beginRemoveRows({}, row, row);
        m_waiting = 0;
        endRemoveRows();
    } else if (m_waiting == 0) {
        beginInsertRows({}, row, row);
        m_waiting = waiting;
        endInsertRows();
    } else {
        m_waiting = waiting;
        Q_EMIT dataChanged(index(row, NameColumn), index(row, NameColumn));
    }
}

void RunFileModel::clear()
{
    beginResetModel();
    m_running.clear();
    m_failed.clear();
    m_recent.clear();
    m_waiting = 0;
    endResetModel();
}

void RunFileModel::updatePercents()
{
    for (std::size_t row = 0; row < m_running.size(); ++row) {
        Entry &entry = m_running[row];
        // Without an expected size there is nothing to divide by, and the file just reads
        // "encoding".
        if (entry.expectedBytes == 0)
            continue;
        struct stat status;
        // The temporary may not be there at this moment; the last percent then stays.
        if (::stat(entry.temporaryPath.constData(), &status) != 0)
            continue;
        const auto written = quint64(std::max<off_t>(0, status.st_size));
        // 3000000 bytes of an expected 4000000 give 75. The size is an estimate that the file may
        // outgrow, hence the cap at 99.
        const int percent = int(std::min<quint64>(99, written * 100 / entry.expectedBytes));
        // An entry without a percent yet differs from any number, so a first 0 is still reported.
        if (entry.percent == percent)
            continue;
        entry.percent = percent;
        // The running block starts at row 0, so the position in the queue is also the model's row.
        Q_EMIT dataChanged(index(int(row), StateColumn), index(int(row), StateColumn));
    }
}

std::optional<RunFileModel::Entry> RunFileModel::takeRunning(const QByteArray &temporaryPath)
{
    for (std::size_t row = 0; row < m_running.size(); ++row) {
        if (m_running[row].temporaryPath != temporaryPath)
            continue;
        beginRemoveRows({}, int(row), int(row));
        Entry entry = std::move(m_running[row]);
        // Erasing within the loop is fine because the function returns right after it. The removal
        // is complete before the caller adds the entry to another block, so that block's first row
        // already counts one file less.
        m_running.erase(m_running.begin() + qsizetype(row));
        endRemoveRows();
        return entry;
    }
    return std::nullopt;
}

void RunFileModel::addRecent(Entry entry)
{
    addKeepingAtMost(m_recent, recentStart(), RecentFiles, std::move(entry));
}

void RunFileModel::addFailed(Entry entry)
{
    addKeepingAtMost(m_failed, failedStart(), MostFailures, std::move(entry));
}

void RunFileModel::addKeepingAtMost(std::deque<Entry> &entries, int firstRow, qsizetype most,
                                    Entry entry)
{
    // With 200 recent files the next one is inserted at firstRow + 200, then the row at firstRow
    // goes. Insertion and removal are announced apart, so the view's row count agrees with the
    // queues after each. One entry comes per call, so dropping one is enough to keep the limit.
    const int row = firstRow + int(entries.size());
    beginInsertRows({}, row, row);
    entries.push_back(std::move(entry));
    endInsertRows();
    if (qsizetype(entries.size()) > most) {
        beginRemoveRows({}, firstRow, firstRow);
        entries.pop_front();
        endRemoveRows();
    }
}
