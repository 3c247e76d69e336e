#include "engine/fs/mount_places.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

#include "engine/fs/native_path.h"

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

bool isUnderAny(const QByteArray &path, std::initializer_list<const char *> directories)
{
    return std::any_of(directories.begin(), directories.end(),
                       [&](const char *directory) { return isUnder(path, QByteArray(directory)); });
}

// Where the system keeps its own files; a mount there, or a bind mount of one, holds no
// recordings, and offering it only invites a run that writes MP3s among them.
bool isSystemPath(const QByteArray &path)
{
    return isUnderAny(path,
                      {"/proc", "/sys", "/dev", "/boot", "/efi", "/usr", "/var", "/etc", "/opt",
                       "/snap", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"});
}

bool isRemovableMedia(const QByteArray &mountPoint)
{
    // udisks mounts at /media/USER/NAME or /run/media/USER/NAME, older helpers at /media/NAME.
    const QList<QByteArray> parts = mountPoint.split('/');
    return (parts.size() >= 3 && parts.size() <= 4 && parts[1] == "media")
           || (parts.size() == 5 && parts[1] == "run" && parts[2] == "media");
}

// Tools keep their own mounts out of sight, such as container storage under ~/.local.
bool isHidden(const QByteArray &path)
{
    return path.contains("/.");
}

struct MountEntry
{
    QByteArray root;
    QByteArray mountPoint;
    QList<QByteArray> options;
    QByteArray type;
    QByteArray source;
    quint64 device = 0;
};

bool holdsUserFiles(const MountEntry &mount)
{
    static const QSet<QByteArray> pseudo = {
        "proc",        "sysfs",      "cgroup",    "cgroup2",      "devpts",      "devtmpfs",
        "mqueue",      "securityfs", "debugfs",   "tracefs",      "pstore",      "bpf",
        "autofs",      "fusectl",    "configfs",  "hugetlbfs",    "binfmt_misc", "efivarfs",
        "nsfs",        "rpc_pipefs", "selinuxfs", "tmpfs",        "ramfs",       "fuse.gvfsd-fuse",
        "fuse.portal", "fuse.lxcfs", "squashfs",  "fuse.snapfuse"};
    if (pseudo.contains(mount.type))
        return false;
    // /run holds the system's runtime state; only the removable media mounted there are files.
    if (isSystemPath(mount.mountPoint) || isHidden(mount.mountPoint)
        || (isUnder(mount.mountPoint, QByteArrayLiteral("/run"))
            && !isRemovableMedia(mount.mountPoint)))
        return false;
    // A root other than "/" is a bind mount (or a subvolume): it shows what it shows elsewhere.
    if (mount.root != "/" && isSystemPath(mount.root))
        return false;
    // Images mounted read-only on a loop device by the system (snaps, live media); one that the
    // user opened from the file manager lands among the removable media and stays.
    const bool readOnly = mount.options.contains(QByteArrayLiteral("ro"));
    return !(readOnly && mount.source.startsWith("/dev/loop")
             && !isRemovableMedia(mount.mountPoint));
}

QList<MountEntry> mountsFrom(const QByteArray &mountInfo)
{
    QList<MountEntry> mounts;
    for (const QByteArray &line : mountInfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf(QByteArrayLiteral("-"));
        if (separator < 6 || separator + 2 >= fields.size())
            continue;
        MountEntry mount;
        mount.root = unescapeOctal(fields[3]);
        mount.mountPoint = unescapeOctal(fields[4]);
        mount.options = fields[5].split(',');
        mount.type = fields[separator + 1];
        mount.source = unescapeOctal(fields[separator + 2]);
        const QList<QByteArray> numbers = fields[2].split(':');
        if (numbers.size() == 2)
            mount.device = makedev(numbers[0].toUInt(), numbers[1].toUInt());
        if (!mount.mountPoint.startsWith('/'))
            continue;
        // A later mount on the same point hides the earlier one.
        mounts.removeIf(
            [&](const MountEntry &other) { return other.mountPoint == mount.mountPoint; });
        mounts.append(mount);
    }
    return mounts;
}

// udev names each labelled file system's device in /dev/disk/by-label.
QHash<quint64, QString> labelsByDevice()
{
    QHash<quint64, QString> labels;
    const QByteArray labelDirectory = QByteArrayLiteral("/dev/disk/by-label/");
    const QDir directory(QString::fromLatin1(labelDirectory));
    for (const QString &name : directory.entryList(QDir::System | QDir::Files)) {
        struct stat status
        {
        };
        if (::stat((labelDirectory + QFile::encodeName(name)).constData(), &status) == 0)
            labels.insert(status.st_rdev, unescapeLabel(QFile::encodeName(name)));
    }
    return labels;
}

} // namespace

bool isUnder(const QByteArray &path, const QByteArray &directory)
{
    return directory == "/" || path == directory || path.startsWith(directory + '/');
}

QList<Place> placesFrom(const QByteArray &mountInfo, const QByteArray &home,
                        const QByteArray &music, const QHash<quint64, QString> &labels)
{
    QList<Place> places;
    const QByteArray homePath = withoutTrailingSlash(home);
    places.append({homePath, QStandardPaths::displayName(QStandardPaths::HomeLocation)});
    // Without a music directory of its own, XDG points it at home.
    const QByteArray musicPath = withoutTrailingSlash(music);
    if (!musicPath.isEmpty() && musicPath != homePath && isDirectory(musicPath))
        places.append({musicPath, QStandardPaths::displayName(QStandardPaths::MusicLocation)});

    QList<Place> removable;
    QList<Place> fileSystems;
    for (const MountEntry &mount : mountsFrom(mountInfo)) {
        const bool shownAlready =
            std::any_of(places.cbegin(), places.cend(),
                        [&](const Place &place) { return place.path == mount.mountPoint; });
        if (shownAlready || !holdsUserFiles(mount))
            continue;
        if (isRemovableMedia(mount.mountPoint)) {
            const QByteArray name = mount.mountPoint.mid(mount.mountPoint.lastIndexOf('/') + 1);
            removable.append({mount.mountPoint, displayPath(name)});
            continue;
        }
        QString name = displayPath(mount.mountPoint);
        if (const QString label = labels.value(mount.device); !label.isEmpty())
            name += QStringLiteral(" [") + label + QLatin1Char(']');
        fileSystems.append({mount.mountPoint, name});
    }
    const auto byPath = [](const Place &left, const Place &right) {
        return left.path < right.path;
    };
    std::sort(removable.begin(), removable.end(), byPath);
    std::sort(fileSystems.begin(), fileSystems.end(), byPath);
    return places + removable + fileSystems;
}

QList<Place> currentPlaces()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    const QByteArray mountInfo = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QList<Place> places = placesFrom(
        mountInfo,
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)),
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)),
        labelsByDevice());
    places.removeIf([](const Place &place) { return !isDirectory(place.path); });
    return places;
}
