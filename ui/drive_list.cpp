/*
 * Offers places in a combo box and lets a selection stand only when its directory can be opened. A
 * change of index reaches onIndexChanged, which probes the place and then either keeps the index
 * in m_acceptedIndex and emits driveChanged, or puts the accepted index back unheard. setDrive
 * learns the outcome by looking at the current index afterwards.
 */
#include "ui/drive_list.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QSignalBlocker>

#include "engine/fs/native_path.h"

#include <dirent.h>

namespace {

// A volume whose server has gone away can block opendir for minutes; the probe gives up after a
// while and leaves its thread to finish on its own.
bool probeReadable(const QByteArray &path)
{
    // Shared by both threads, so that a probe that finishes after the caller has given up still
    // has a mutex and flags to write to.
    struct Probe
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool readable = false;
    };
    auto probe = std::make_shared<Probe>();
    std::thread([probe, path] {
        DIR *directory = ::opendir(path.constData());
        const bool readable = directory != nullptr;
        if (directory)
            ::closedir(directory);
        const std::lock_guard lock(probe->mutex);
        probe->finished = true;
        probe->readable = readable;
        probe->done.notify_all();
    }).detach();
    std::unique_lock lock(probe->mutex);
    // The predicate is checked under the lock, so a result that arrives before the wait begins is
    // not missed. After three seconds without one, `finished` is still false and the place counts
    // as unreadable.
    probe->done.wait_for(lock, std::chrono::seconds(3), [&] { return probe->finished; });
    return probe->finished && probe->readable;
}

} // namespace

DriveList::DriveList(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(false);
    setPlaces(currentPlaces());
    // Connected before setDrive, so that the first selection is probed and accepted like a later
    // one.
    connect(this, &QComboBox::currentIndexChanged, this, &DriveList::onIndexChanged);
    setDrive(QFile::encodeName(QDir::currentPath()));
}

void DriveList::setPlaces(const QList<Place> &places)
{
    const QSignalBlocker blocker(this);
    clear();
    for (const Place &place : places) {
        addItem(place.name, place.path);
        setItemData(count() - 1, displayPath(place.path), Qt::ToolTipRole);
    }
    // Qt selects the first entry added to an empty box, so the selection is taken back here.
    setCurrentIndex(-1);
    m_acceptedIndex = -1;
}

bool DriveList::setDrive(const QByteArray &path)
{
    const int index = placeIndexFor(path);
    if (index < 0)
        return false;
    setCurrentIndex(index);
    // The slot has run by now: a refused place has already given way to the accepted one.
    return currentIndex() == index;
}

QByteArray DriveList::drivePath() const
{
    return entryPath(currentIndex());
}

QByteArray DriveList::entryPath(int index) const
{
    if (index < 0 || index >= count())
        return {};
    return itemData(index, Qt::UserRole).toByteArray();
}

int DriveList::placeIndexFor(const QByteArray &path) const
{
    // Places nest (Music in Home, Home on /), so the longest path that leads `path` is the deepest.
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < count(); ++i) {
        const QByteArray place = entryPath(i);
        // With /, /home/u and /home/u/Music all holding the path, the lengths 1, 7 and 13 make the
        // last one win, whatever their order.
        if (isUnder(path, place) && place.size() > bestLength) {
            best = i;
            bestLength = place.size();
        }
    }
    return best;
}

void DriveList::onIndexChanged(int index)
{
    if (index == m_acceptedIndex)
        return;
    if (index >= 0 && !probeReadable(entryPath(index))) {
        // Blocked, so that other listeners to currentIndexChanged do not hear of the step back.
        const QSignalBlocker blocker(this);
        setCurrentIndex(m_acceptedIndex);
        return;
    }
    m_acceptedIndex = index;
    Q_EMIT driveChanged();
}
