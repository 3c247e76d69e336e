#include "engine/durable/temporary_ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "engine/durable/workspace_names.h"

using namespace Qt::StringLiterals;

namespace {

void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

SharedDescriptor openDirectory(const QTemporaryDir &directory)
{
    return shareDescriptor(::open(QFile::encodeName(directory.path()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Takes a read lock on `path` through a descriptor of its own, as anyone who may read it can.
int holdReadLock(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (descriptor >= 0 && ::fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace

class TestTemporaryOwnership : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void leftoversOfDeadRuns_data();
    void leftoversOfDeadRuns();
    void liveClaimKeepsItsTemporaries();
    void claimEndsWithoutATrace();
    void workspaceIsTheRunsAlone();
    void readLockKeepsNothing();
};

void TestTemporaryOwnership::leftoversOfDeadRuns_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("kept");
    quint64 removed = 0;
    QTest::addColumn<quint64>("removed");

    // Earlier versions wrote their temporaries and lock files beside the MP3s. A lock file nobody
    // holds is one whose run has died.
    QTest::newRow("temporaries and the lock file of a dead run")
        << QStringList{u".cantorel-12-ab-1000.mp3"_s, u".cantorel-12-ab-2001.mp3"_s,
                       u".cantorel-12-ab.lock"_s, u"a.wav"_s}
        << QStringList{u"a.wav"_s} << quint64(2);
    QTest::newRow("temporaries with no lock file at all")
        << QStringList{u".cantorel-7-f00-3.mp3"_s, u"a.mp3"_s} << QStringList{u"a.mp3"_s}
        << quint64(1);
    QTest::newRow("a lock file alone")
        << QStringList{u".cantorel-12-ab.lock"_s} << QStringList{} << removed;
    // A workspace: its lock inside, free, and what it holds.
    QTest::newRow("a dead run's workspace")
        << QStringList{u".cantorel-12-ab/lock"_s, u".cantorel-12-ab/1.mp3"_s,
                       u".cantorel-12-ab/2.mp3"_s, u"b.wav"_s}
        << QStringList{u"b.wav"_s} << quint64(2);
    QTest::newRow("a workspace with no lock in it")
        << QStringList{u".cantorel-3-c/"_s} << QStringList{} << removed;
    const QStringList otherShapes{u".cantorel-12-ab-1.mp3.part"_s, u".cantorel-12-AB-1.mp3"_s,
                                  u".cantorel-12--1.mp3"_s,        u".cantorel--ab-1.mp3"_s,
                                  u".cantorel-12-ab-.mp3"_s,       u".cantorel-12-ab-1.wav"_s,
                                  u"cantorel-12-ab-1.mp3"_s,       u".cantorel-12-ab.lock~"_s,
                                  u".cantorel-12-ab-x1.mp3"_s,     u".cantorel-12-AB/1.mp3"_s};
    QStringList otherTops = otherShapes;
    otherTops.last() = u".cantorel-12-AB"_s;
    QTest::newRow("names of any other shape") << otherShapes << otherTops << removed;
}

void TestTemporaryOwnership::leftoversOfDeadRuns()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, kept);
    QFETCH(quint64, removed);

    QTemporaryDir directory;
    for (const QString &name : files) {
        if (const qsizetype slash = name.indexOf(u'/'); slash > 0)
            QVERIFY(QDir(directory.path()).mkpath(name.left(slash)));
        if (!name.endsWith(u'/'))
            touch(directory.filePath(name));
    }
    const SharedDescriptor at = openDirectory(directory);
    QCOMPARE(removeLeftoverTemporaries(at->get()).removed, removed);
    kept.sort();
    QCOMPARE(entries(directory.path()), kept);
}

void TestTemporaryOwnership::liveClaimKeepsItsTemporaries()
{
    QTemporaryDir directory;
    const SharedDescriptor at = openDirectory(directory);
    int error = 0;
    // Held in this very process: a window or a test runs several runs side by side.
    const std::unique_ptr<TemporaryOwnership> claim = TemporaryOwnership::claim(at, error);
    QVERIFY(claim);
    QVERIFY(claim->locked());
    const QString workspace = directory.filePath(QString::fromUtf8(claim->workspaceName()));
    touch(workspace + u'/' + QString::fromUtf8(temporaryMp3Name(1)));
    const QStringList before = entries(workspace);
    QCOMPARE(before.size(), 2);

    QCOMPARE(removeLeftoverTemporaries(at->get()).removed, quint64(0));
    QCOMPARE(entries(workspace), before);
}

void TestTemporaryOwnership::claimEndsWithoutATrace()
{
    QTemporaryDir directory;
    int error = 0;
    std::unique_ptr<TemporaryOwnership> claim =
        TemporaryOwnership::claim(openDirectory(directory), error);
    QVERIFY(claim);
    QCOMPARE(entries(directory.path()).size(), 1);
    claim.reset();
    QCOMPARE(entries(directory.path()), QStringList());
}

// Whatever the umask and a set-group-ID parent would give it, no one else may enter the
// workspace; and it stays the run's where it is moved to.
void TestTemporaryOwnership::workspaceIsTheRunsAlone()
{
    QTemporaryDir directory;
    QVERIFY(::chmod(QFile::encodeName(directory.path()).constData(), 02777) == 0);
    const mode_t umask = ::umask(0);
    int error = 0;
    std::unique_ptr<TemporaryOwnership> claim =
        TemporaryOwnership::claim(openDirectory(directory), error);
    ::umask(umask);
    QVERIFY(claim);
    struct stat status;
    QVERIFY(::fstat(claim->workspace()->get(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0700));
    QCOMPARE(status.st_uid, ::geteuid());

    // Renamed away and a link put in its place: the claim still works in its own.
    const QString named = directory.filePath(QString::fromUtf8(claim->workspaceName()));
    QVERIFY(QFile::rename(named, directory.filePath(u"moved"_s)));
    QVERIFY(QFile::link(u"/tmp"_s, named));
    const int written =
        ::openat(claim->workspace()->get(), "1.mp3", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(written >= 0);
    ::close(written);
    QVERIFY(QFile::exists(directory.filePath(u"moved/1.mp3"_s)));
    // Its end leaves the link alone, and the lock file goes from where the workspace is.
    QVERIFY(::unlinkat(claim->workspace()->get(), "1.mp3", 0) == 0);
    claim.reset();
    QVERIFY(QFileInfo(named).isSymLink());
    QCOMPARE(entries(directory.filePath(u"moved"_s)), QStringList());
}

// Anyone who may read an earlier version's lock file can take a read lock on it; runs take only
// write locks, so such a lock keeps nothing.
void TestTemporaryOwnership::readLockKeepsNothing()
{
    QTemporaryDir directory;
    touch(directory.filePath(u".cantorel-9-f.lock"_s));
    touch(directory.filePath(u".cantorel-9-f-1.mp3"_s));
    const int reader = holdReadLock(directory.filePath(u".cantorel-9-f.lock"_s));
    QVERIFY(reader >= 0);
    const SharedDescriptor at = openDirectory(directory);
    const LeftoverCleanup cleanup = removeLeftoverTemporaries(at->get());
    ::close(reader);
    QCOMPARE(cleanup.removed, quint64(1));
    QCOMPARE(cleanup.readLocksIgnored, quint64(1));
    QCOMPARE(entries(directory.path()), QStringList());
}

QTEST_APPLESS_MAIN(TestTemporaryOwnership)
#include "tst_temporary_ownership.moc"
