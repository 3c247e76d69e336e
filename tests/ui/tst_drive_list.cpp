#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "ui/drive_list.h"

#include <sys/sysmacros.h>

class TestDriveList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mountInfoKeepsVolumesThatHoldFiles();
    void entriesShowMountPointAndLabel();
    void setDriveSelectsTheLongestMountPoint_data();
    void setDriveSelectsTheLongestMountPoint();
    void changesAreSignalledOnce();
    void unreadableVolumeIsNotSelected();
    void listsTheRootOfThisMachine();
};

namespace {

Volume volume(const QByteArray &mountPoint, const QString &label = {})
{
    Volume result;
    result.mountPoint = mountPoint;
    result.label = label;
    return result;
}

} // namespace

void TestDriveList::mountInfoKeepsVolumesThatHoldFiles()
{
    const QByteArray mountInfo = R"(21 1 0:20 / / rw,relatime - overlay overlay rw,lowerdir=/a
22 21 0:21 / /proc rw,nosuid - proc proc rw
23 21 0:22 / /sys ro - sysfs sysfs ro
24 23 0:23 / /sys/fs/cgroup ro - cgroup2 cgroup rw
25 21 0:24 / /dev rw - devtmpfs udev rw
26 25 0:25 / /dev/shm rw - tmpfs shm rw
27 25 0:26 / /dev/pts rw - devpts devpts rw
28 21 0:27 / /run rw - tmpfs tmpfs rw
29 28 0:28 / /run/user/1000 rw - tmpfs tmpfs rw
30 21 0:29 / /tmp rw - tmpfs tmpfs rw
31 21 8:1 / /home rw shared:1 - ext4 /dev/sda1 rw
32 21 8:17 / /media/My\040Disk rw - vfat /dev/sdb1 rw
33 21 0:30 / /mnt rw - nfs server:/old rw
34 21 0:31 / /mnt rw - nfs server:/new rw
35 21 0:32 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw
36 21 0:33 / /boot/efi rw - autofs systemd-1 rw
broken line
)";
    const QList<Volume> volumes = volumesFromMountInfo(mountInfo);
    QList<QByteArray> mountPoints;
    for (const Volume &v : volumes)
        mountPoints.append(v.mountPoint);
    QCOMPARE(mountPoints, (QList<QByteArray>{"/", "/home", "/media/My Disk", "/mnt", "/tmp"}));
    QCOMPARE(volumes[1].device, makedev(8, 1));
}

void TestDriveList::entriesShowMountPointAndLabel()
{
    DriveList list;
    list.setVolumes({volume("/"), volume("/media/usb", QStringLiteral("Recordings"))});
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.itemText(0), QStringLiteral("/"));
    QCOMPARE(list.itemText(1), QStringLiteral("/media/usb [Recordings]"));
    QCOMPARE(list.entryPath(1), QByteArray("/media/usb"));
    QCOMPARE(list.itemData(1, Qt::UserRole).toByteArray(), QByteArray("/media/usb"));
    QCOMPARE(list.currentIndex(), -1);
}

void TestDriveList::setDriveSelectsTheLongestMountPoint_data()
{
    QTest::addColumn<QByteArray>("relative");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("inside the inner volume")
        << QByteArray("/outer/inner/x") << QByteArray("/outer/inner");
    QTest::newRow("the mount point itself") << QByteArray("/outer") << QByteArray("/outer");
    QTest::newRow("name that only begins alike") << QByteArray("/outer-2") << QByteArray("/");
    QTest::newRow("trailing slash") << QByteArray("/outer/") << QByteArray("/outer");
}

void TestDriveList::setDriveSelectsTheLongestMountPoint()
{
    QFETCH(QByteArray, relative);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/outer/inner")));
    DriveList list;
    list.setVolumes({volume("/"), volume(root + "/outer"), volume(root + "/outer/inner")});
    QVERIFY(list.setDrive(root + relative));
    QCOMPARE(list.drivePath(), expected == "/" ? expected : root + expected);
}

void TestDriveList::changesAreSignalledOnce()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    DriveList list;
    list.setVolumes({volume("/"), volume(root)});
    QSignalSpy changed(&list, &DriveList::driveChanged);

    QVERIFY(list.setDrive(root + "/a"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(list.setDrive(root));
    QCOMPARE(changed.count(), 1);
    list.setCurrentIndex(0); // as the user picks it
    QCOMPARE(changed.count(), 2);
    QCOMPARE(list.drivePath(), QByteArray("/"));
}

void TestDriveList::unreadableVolumeIsNotSelected()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray gone = root + "/gone";
    DriveList list;
    list.setVolumes({volume(root), volume(gone)});
    QVERIFY(list.setDrive(root));
    QSignalSpy changed(&list, &DriveList::driveChanged);

    list.setCurrentIndex(1);
    QCOMPARE(list.currentIndex(), 0);
    QVERIFY(!list.setDrive(gone));
    QCOMPARE(list.drivePath(), root);
    QCOMPARE(changed.count(), 0);
}

void TestDriveList::listsTheRootOfThisMachine()
{
    const QList<Volume> volumes = mountedVolumes();
    QVERIFY(!volumes.isEmpty());
    QCOMPARE(volumes.first().mountPoint, QByteArray("/"));
    for (const Volume &v : volumes)
        QVERIFY2(!v.mountPoint.startsWith("/proc"), v.mountPoint.constData());
}

QTEST_MAIN(TestDriveList)
#include "tst_drive_list.moc"
