#include "ui/drive_list.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalBlocker>

#include "engine/native_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes in paths as three octal digits.
QByteArray unescapeOctal(const QByteArray &field)
{
    QByteArray result;
    result.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                result.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        result.append(field[i]);
    }
    return result;
}

// udev writes unsafe characters of a label as "\xNN".
QString unescapeLabel(const QByteArray &name)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            bool ok = false;
            const int value = name.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        bytes.append(name[i]);
    }
    return QString::fromUtf8(bytes);
}

bool isUnder(const QByteArray &path, const QByteArray &directory)
{
    return path == directory || path.startsWith(directory + '/');
}

bool holdsNoFiles(const QByteArray &type, const QByteArray &mountPoint)
{
    static const QSet<QByteArray> pseudo = {
        "proc",   "sysfs",      "cgroup",    "cgroup2",         "devpts",      "devtmpfs",
        "mqueue", "securityfs", "debugfs",   "tracefs",         "pstore",      "bpf",
        "autofs", "fusectl",    "configfs",  "hugetlbfs",       "binfmt_misc", "efivarfs",
        "nsfs",   "rpc_pipefs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal",
    };
    if (pseudo.contains(type))
        return true;
    for (const char *system : {"/proc", "/sys", "/dev"}) {
        if (isUnder(mountPoint, QByteArray(system)))
            return true;
    }
    return (type == "tmpfs" || type == "ramfs") && isUnder(mountPoint, QByteArrayLiteral("/run"));
}

// A volume whose server has gone away can block opendir for minutes; the probe gives up after a
// while and leaves its thread to finish on its own.
bool probeReadable(const QByteArray &path)
{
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
    probe->done.wait_for(lock, std::chrono::seconds(3), [&] { return probe->finished; });
    return probe->finished && probe->readable;
}

QString entryText(const Volume &volume)
{
    QString text = displayPath(volume.mountPoint);
    if (!volume.label.isEmpty())
        text += QStringLiteral(" [") + volume.label + QLatin1Char(']');
    return text;
}

} // namespace

QList<Volume> volumesFromMountInfo(const QByteArray &mountInfo)
{
    QList<Volume> volumes;
    for (const QByteArray &line : mountInfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf(QByteArrayLiteral("-"));
        if (fields.size() < 5 || separator < 5 || separator + 1 >= fields.size())
            continue;
        const QByteArray mountPoint = unescapeOctal(fields[4]);
        const QByteArray type = fields[separator + 1];
        if (!mountPoint.startsWith('/') || holdsNoFiles(type, mountPoint))
            continue;
        Volume volume;
        volume.mountPoint = mountPoint;
        const QList<QByteArray> numbers = fields[2].split(':');
        if (numbers.size() == 2)
            volume.device = makedev(numbers[0].toUInt(), numbers[1].toUInt());
        // A later mount on the same point hides the earlier one.
        volumes.removeIf([&](const Volume &other) { return other.mountPoint == mountPoint; });
        volumes.append(volume);
    }
    std::sort(volumes.begin(), volumes.end(), [](const Volume &left, const Volume &right) {
        return left.mountPoint < right.mountPoint;
    });
    return volumes;
}

QList<Volume> mountedVolumes()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    QList<Volume> volumes;
    if (file.open(QIODevice::ReadOnly))
        volumes = volumesFromMountInfo(file.readAll());
    volumes.removeIf([](const Volume &volume) { return !isDirectory(volume.mountPoint); });

    const QByteArray labelDirectory = QByteArrayLiteral("/dev/disk/by-label/");
    const QDir labels(QString::fromLatin1(labelDirectory));
    for (const QString &name : labels.entryList(QDir::System | QDir::Files)) {
        struct stat status
        {
        };
        if (::stat((labelDirectory + QFile::encodeName(name)).constData(), &status) != 0)
            continue;
        for (Volume &volume : volumes) {
            if (volume.device == status.st_rdev)
                volume.label = unescapeLabel(QFile::encodeName(name));
        }
    }
    return volumes;
}

DriveList::DriveList(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(false);
    setVolumes(mountedVolumes());
    connect(this, &QComboBox::currentIndexChanged, this, &DriveList::onIndexChanged);
    setDrive(QFile::encodeName(QDir::currentPath()));
}

void DriveList::setVolumes(const QList<Volume> &volumes)
{
    const QSignalBlocker blocker(this);
    clear();
    for (const Volume &volume : volumes)
        addItem(entryText(volume), volume.mountPoint);
    setCurrentIndex(-1);
    m_acceptedIndex = -1;
}

bool DriveList::setDrive(const QByteArray &path)
{
    const int index = volumeIndexFor(path);
    if (index < 0)
        return false;
    setCurrentIndex(index);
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

int DriveList::volumeIndexFor(const QByteArray &path) const
{
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < count(); ++i) {
        const QByteArray mountPoint = entryPath(i);
        const bool holds = mountPoint == "/" || isUnder(path, mountPoint);
        if (holds && mountPoint.size() > bestLength) {
            best = i;
            bestLength = mountPoint.size();
        }
    }
    return best;
}

void DriveList::onIndexChanged(int index)
{
    if (index == m_acceptedIndex)
        return;
    if (index >= 0 && !probeReadable(entryPath(index))) {
        const QSignalBlocker blocker(this);
        setCurrentIndex(m_acceptedIndex);
        return;
    }
    m_acceptedIndex = index;
    Q_EMIT driveChanged();
}
