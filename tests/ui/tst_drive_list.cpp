/*
 * Checks how a DriveList picks, shows and announces its places, each a path with a display name. A
 * test fills a list with setPlaces(), selects by path through setDrive() or by index as a user
 * would, and reads back drivePath(), currentIndex() and the number of driveChanged signals.
 * Directories that have to exist are made in a QTemporaryDir; the paths looked up below them need
 * not exist.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "engine/fs/native_path.h"
#include "ui/drive_list.h"

using namespace Qt::StringLiterals;

class TestDriveList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entriesShowNameWithPathAsTooltip();
    void setDriveSelectsTheDeepestPlace_data();
    void setDriveSelectsTheDeepestPlace();
    void changesAreSignalledOnce();
    void unreadablePlaceIsNotSelected();
};

namespace {

Place place(const QByteArray &path, const QString &name = {})
{
    // Without a name of its own the place is labelled with its path.
    return {path, name.isEmpty() ? QString::fromUtf8(path) : name};
}

} // namespace

void TestDriveList::entriesShowNameWithPathAsTooltip()
{
    DriveList list;
    list.setPlaces({place("/home/alice", u"Home"_s), place("/media/alice/REC", u"REC"_s)});
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.itemText(1), u"REC"_s);
    QCOMPARE(list.entryPath(1), QByteArray("/media/alice/REC"));
    QCOMPARE(list.itemData(1, Qt::ToolTipRole).toString(), u"/media/alice/REC"_s);
    QCOMPARE(list.currentIndex(), -1);
}

void TestDriveList::setDriveSelectsTheDeepestPlace_data()
{
    QTest::addColumn<QByteArray>("relative");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("inside the inner volume")
        << QByteArray("/outer/inner/x") << QByteArray("/outer/inner");
    QTest::newRow("the mount point itself") << QByteArray("/outer") << QByteArray("/outer");
    // The place "/outer" is a prefix of "/outer-2" as text but not as a directory, so the match
    // has to end at a slash and falls back to "/".
    QTest::newRow("name that only begins alike") << QByteArray("/outer-2") << QByteArray("/");
    QTest::newRow("trailing slash") << QByteArray("/outer/") << QByteArray("/outer");
    QTest::newRow("under home picks Home, not the root")
        << QByteArray("/home/Album") << QByteArray("/home");
    QTest::newRow("under music picks Music")
        << QByteArray("/home/Music/a") << QByteArray("/home/Music");
    QTest::newRow("beside music picks Home") << QByteArray("/home/Musical") << QByteArray("/home");
}

void TestDriveList::setDriveSelectsTheDeepestPlace()
{
    QFETCH(QByteArray, relative);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    QVERIFY(QDir().mkpath(dir.path() + u"/outer/inner"_s));
    QVERIFY(QDir().mkpath(dir.path() + u"/home/Music"_s));
    DriveList list;
    // As the list orders them: home and music first, the volumes that hold them after.
    list.setPlaces({place(root + "/home", u"Home"_s), place(root + "/home/Music", u"Music"_s),
                    place("/"), place(root + "/outer"), place(root + "/outer/inner")});
    QVERIFY(list.setDrive(root + relative));
    // The place "/" is not below the temporary directory, so it alone is compared without the root
    // in front.
    QCOMPARE(list.drivePath(), expected == "/" ? expected : root + expected);
}

void TestDriveList::changesAreSignalledOnce()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    DriveList list;
    list.setPlaces({place("/"), place(root)});
    // Made after setPlaces(), so that signals from filling the list stay out of the counts.
    QSignalSpy changed(&list, &DriveList::driveChanged);

    QVERIFY(list.setDrive(root + "/a"));
    QCOMPARE(changed.count(), 1);
    // Both root + "/a" and root itself belong to the place at root, so the second call changes
    // nothing and emits nothing.
    QVERIFY(list.setDrive(root));
    QCOMPARE(changed.count(), 1);
    list.setCurrentIndex(0); // as the user picks it
    QCOMPARE(changed.count(), 2);
    QCOMPARE(list.drivePath(), QByteArray("/"));
}

void TestDriveList::unreadablePlaceIsNotSelected()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray gone = root + "/gone";
    DriveList list;
    list.setPlaces({place(root), place(gone)});
    QVERIFY(list.setDrive(root));
    QSignalSpy changed(&list, &DriveList::driveChanged);

    // The directory "gone" was not created. Picking it by index must fall back to entry 0, and
    // asking for it by path must return false, both without a signal.
    list.setCurrentIndex(1);
    QCOMPARE(list.currentIndex(), 0);
    QVERIFY(!list.setDrive(gone));
    QCOMPARE(list.drivePath(), root);
    QCOMPARE(changed.count(), 0);
}

QTEST_MAIN(TestDriveList)
#include "tst_drive_list.moc"
