/*
 * Checks which mounts are offered as places to the user, and in what order. placesFrom() gets
 * mount lines as text, a home, a music directory and a table of labels, so its rows do not depend
 * on the machine's mounts. The expected order is home, music, removable media, the root, then
 * other mounts, with paths in byte order within a group. listsThisMachine() runs currentPlaces()
 * on the real system and so checks only what holds on any machine.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "engine/fs/mount_places.h"
#include "engine/fs/native_path.h"

#include <sys/sysmacros.h>

using namespace Qt::StringLiterals;

class TestMountPlaces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placesHoldUserFiles_data();
    void placesHoldUserFiles();
    void homeAndMusicComeFirst_data();
    void homeAndMusicComeFirst();
    void listsThisMachine();
};

namespace {

// "name <path>", or the name alone where it is the path.
QStringList entries(const QList<Place> &places)
{
    QStringList result;
    for (const Place &p : places) {
        const QString path = displayPath(p.path);
        // A place at /media/STICK named STICK reads "STICK </media/STICK>", while one whose name
        // is its path, such as the root, is written once.
        result.append(p.name == path ? path : p.name + u" <"_s + path + u'>');
    }
    return result;
}

} // namespace

// Each row's mounts come after the root file system's own line.
void TestMountPlaces::placesHoldUserFiles_data()
{
    // The lines have the form of /proc/self/mountinfo. The rows vary the third field (device), the
    // fourth (root inside the file system), the fifth (mount point) and, after the lone dash, the
    // type and source.
    QTest::addColumn<QByteArray>("mounts");
    QTest::addColumn<QStringList>("expected");

    const QStringList rootOnly{u"Home </home/alice>"_s, u"/"_s};
    // The second image is mounted outside /snap, so leaving out that directory alone would not be
    // enough.
    QTest::newRow("snap squashfs left out")
        << QByteArray("40 28 7:1 / /snap/core22/1234 ro,nodev,relatime shared:5 - squashfs "
                      "/dev/loop1 ro,errors=continue\n"
                      "41 28 7:2 / /mnt/snapimage ro,relatime - squashfs /dev/loop2 ro")
        << rootOnly;
    QTest::newRow("read-only loop image of the system left out")
        << QByteArray("42 28 7:3 / /mnt/live ro,relatime - ext4 /dev/loop3 ro") << rootOnly;
    // Also a read-only loop device, as in the row before, but its place under /media keeps it. The
    // mount table writes a space as \040, and an escape is exactly three octal digits: the 2020
    // after it is part of the name.
    QTest::newRow("image the user mounted stays among the media")
        << QByteArray("43 28 7:4 / /media/alice/Backup\\0402020 ro,nosuid - iso9660 /dev/loop4 ro")
        << QStringList{u"Home </home/alice>"_s, u"Backup 2020 </media/alice/Backup 2020>"_s,
                       u"/"_s};
    QTest::newRow("memory and kernel file systems left out")
        << QByteArray(R"(22 28 0:21 / /proc rw,relatime - proc proc rw
23 28 0:22 / /sys rw,relatime - sysfs sysfs rw
24 23 0:23 / /sys/fs/cgroup ro - cgroup2 cgroup2 rw
25 23 0:24 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu
26 28 0:6 / /dev rw - devtmpfs udev rw
27 26 0:25 / /dev/pts rw - devpts devpts rw
30 28 0:27 / /run rw - tmpfs tmpfs rw
31 30 0:28 / /run/user/1000 rw - tmpfs tmpfs rw
32 31 0:29 / /run/user/1000/doc rw - fuse.portal portal rw
33 28 0:30 / /tmp rw - tmpfs tmpfs rw
34 28 0:31 / /boot/efi rw - autofs systemd-1 rw
35 22 0:32 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw)")
        << rootOnly;
    // None of these devices is in the label table, so the names come from the last part of the
    // mount points. The order is by path and not by line: /media/STICK comes before /media/alice
    // because S sorts before a in byte order.
    QTest::newRow("USB stick shown by its label")
        << QByteArray("60 28 8:33 / /media/alice/My\\040Recordings rw,nosuid - vfat /dev/sdc1 rw\n"
                      "61 28 8:49 / /run/media/alice/CARD rw,nosuid - exfat /dev/sdd1 rw\n"
                      "62 28 8:65 / /media/STICK rw - vfat /dev/sde1 rw")
        << QStringList{u"Home </home/alice>"_s, u"STICK </media/STICK>"_s,
                       u"My Recordings </media/alice/My Recordings>"_s,
                       u"CARD </run/media/alice/CARD>"_s, u"/"_s};
    // The mount points look like user directories; it is the fourth field, /usr or /etc/hostname,
    // that shows system files behind them.
    QTest::newRow("bind mount of /usr left out")
        << QByteArray("50 28 254:0 /usr /srv/usr-copy ro,relatime - ext4 /dev/vda rw\n"
                      "51 28 254:0 /etc/hostname /srv/name rw - ext4 /dev/vda rw")
        << rootOnly;
    // The device is the root's own, as in the row above, so a repeated device alone must not rule
    // a mount out.
    QTest::newRow("bind mount of a user directory stays")
        << QByteArray("52 28 254:0 /data/music /srv/music rw - ext4 /dev/vda rw")
        << QStringList{u"Home </home/alice>"_s, u"/"_s, u"/srv/music"_s};
    // The types are those of ordinary disks, so here the mount point has to decide.
    QTest::newRow("mounts in system directories left out")
        << QByteArray("53 28 8:2 / /boot rw - ext4 /dev/sda2 rw\n"
                      "54 53 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
                      "55 28 0:40 /@/var /var rw - btrfs /dev/sda3 rw")
        << rootOnly;
    QTest::newRow("other file systems by mount point, with their labels")
        << QByteArray("70 28 0:50 / /srv/nfs rw - nfs4 server:/music rw\n"
                      "71 28 8:17 / /mnt/data rw - ext4 /dev/sdb1 rw")
        << QStringList{u"Home </home/alice>"_s, u"/"_s, u"/mnt/data [Data] </mnt/data>"_s,
                       u"/srv/nfs"_s};
    // The ext4 line alone would be listed. The tmpfs over it has to replace it before types are
    // filtered, or a directory that can no longer be reached would be offered.
    QTest::newRow("a later mount hides the earlier on its point")
        << QByteArray("72 28 8:17 / /mnt/data rw - ext4 /dev/sdb1 rw\n"
                      "73 28 0:51 / /mnt/data rw - tmpfs tmpfs rw")
        << rootOnly;
    QTest::newRow("hidden mount points left out")
        << QByteArray("74 28 0:52 / /home/alice/.local/share/containers/storage/overlay/1/merged "
                      "rw - overlay overlay rw")
        << rootOnly;
    // The mount point is the home directory, which already heads the list.
    QTest::newRow("home on a file system of its own listed once")
        << QByteArray("75 28 8:18 / /home/alice rw - ext4 /dev/sdb2 rw") << rootOnly;
    // One line has too few fields, one a mount point that is not absolute, and one is empty. Each
    // is passed over without losing the root's line before them.
    QTest::newRow("lines that are not mounts skipped")
        << QByteArray("broken line\n76 28 8:19 / relative rw - ext4 /dev/sdb3 rw\n\n") << rootOnly;
}

void TestMountPlaces::placesHoldUserFiles()
{
    QFETCH(QByteArray, mounts);
    QFETCH(QStringList, expected);
    const QByteArray mountInfo = "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n" + mounts + '\n';
    // The key packs major and minor as the device number does, so it matches the field "8:17" and
    // names /mnt/data in the rows that mount it.
    const QHash<quint64, QString> labels{{makedev(8, 17), u"Data"_s}};
    QCOMPARE(entries(placesFrom(mountInfo, "/home/alice", {}, labels)), expected);
}

void TestMountPlaces::homeAndMusicComeFirst_data()
{
    QTest::addColumn<QByteArray>("music");
    QTest::addColumn<bool>("listed");

    QTest::newRow("music directory of its own") << QByteArray("/Music") << true;
    // The path becomes home with a trailing slash, so it must be recognised as home and not listed
    // twice.
    QTest::newRow("music pointing at home") << QByteArray("/") << false;
    QTest::newRow("music directory missing") << QByteArray("/Gone") << false;
    QTest::newRow("no music directory") << QByteArray() << false;
}

void TestMountPlaces::homeAndMusicComeFirst()
{
    QFETCH(QByteArray, music);
    QFETCH(bool, listed);
    QTemporaryDir dir;
    // A real directory is needed because the "/Gone" row differs from the "/Music" row just in
    // what exists on disk.
    QVERIFY(QDir().mkpath(dir.path() + u"/Music"_s));
    const QByteArray home = QFile::encodeName(dir.path());
    const QByteArray mountInfo = "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                 "60 28 8:33 / /media/alice/STICK rw - vfat /dev/sdc1 rw\n";

    // Home is passed with a trailing slash and expected without one. An empty music path is passed
    // on as it is, since home + music would turn it into home.
    const QList<Place> places =
        placesFrom(mountInfo, home + '/', music.isEmpty() ? music : home + music);
    QStringList expected{u"Home <"_s + dir.path() + u'>'};
    if (listed)
        expected.append(u"Music <"_s + dir.path() + u"/Music>"_s);
    expected += QStringList{u"STICK </media/alice/STICK>"_s, u"/"_s};
    QCOMPARE(entries(places), expected);
}

void TestMountPlaces::listsThisMachine()
{
    const QList<Place> places = currentPlaces();
    QVERIFY(!places.isEmpty());
    QCOMPARE(places.first().path, withoutTrailingSlash(QFile::encodeName(QDir::homePath())));
    // The root must be listed, except where it is itself the home directory.
    QVERIFY(std::any_of(places.begin(), places.end(), [](const Place &p) { return p.path == "/"; })
            || QDir::homePath() == u"/"_s);
    for (const Place &p : places)
        QVERIFY2(!p.path.startsWith("/proc") && !p.path.startsWith("/sys"), p.path.constData());
}

QTEST_MAIN(TestMountPlaces)
#include "tst_mount_places.moc"
