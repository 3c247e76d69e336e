/*
 * Checks how temporary MP3s are tied to the run that made them, and that a clean-up removes only
 * those whose run is gone. A claim on a directory puts one file there for as long as the claim
 * object lives, and temporaries carry the same run token in their names. removeLeftoverTemporaries
 * goes by the shape of a name and by whether the claim is still held. The tests create small files
 * under such names, call it and compare the directory's listing.
 */
#include "engine/temporary_ownership.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "engine/mp3_target.h"

using namespace Qt::StringLiterals;

namespace {

// A failed check returns from this helper only. The test is marked as failed, but its caller goes
// on.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Hidden files must be asked for, since the names under test begin with a dot. The list is sorted
// by name, so it can be compared with another sorted list.
QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Hidden, QDir::Name);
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
};

void TestTemporaryOwnership::leftoversOfDeadRuns_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<quint64>("removed");

    // A lock file nobody holds is one whose run has died.
    QTest::newRow("temporaries and the lock file of a dead run")
        << QStringList{u".cantorel-12-ab-1000.mp3"_s, u".cantorel-12-ab-2001.mp3"_s,
                       u".cantorel-12-ab.lock"_s, u"a.wav"_s}
        << QStringList{u"a.wav"_s} << quint64(2);
    // A temporary without any lock file has no owner who could still need it, so it goes as well.
    QTest::newRow("temporaries with no lock file at all")
        << QStringList{u".cantorel-7-f00-3.mp3"_s, u"a.mp3"_s} << QStringList{u"a.mp3"_s}
        << quint64(1);
    // The lock file is removed but not counted: the number covers temporaries only, which is also
    // why the first row loses three files and expects 2.
    QTest::newRow("a lock file alone")
        << QStringList{u".cantorel-12-ab.lock"_s} << QStringList{} << quint64(0);
    // Each name misses the pattern in one point: something after the ending, capitals in the
    // second part, an empty part, another ending, no leading dot, or a letter in the last number.
    // They might be a user's own files, so none may be touched.
    const QStringList otherShapes{
        u".cantorel-12-ab-1.mp3.part"_s, u".cantorel-12-AB-1.mp3"_s, u".cantorel-12--1.mp3"_s,
        u".cantorel--ab-1.mp3"_s,        u".cantorel-12-ab-.mp3"_s,  u".cantorel-12-ab-1.wav"_s,
        u"cantorel-12-ab-1.mp3"_s,       u".cantorel-12-ab.lock~"_s, u".cantorel-12-ab-x1.mp3"_s};
    QTest::newRow("names of any other shape") << otherShapes << otherShapes << quint64(0);
}

void TestTemporaryOwnership::leftoversOfDeadRuns()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, kept);
    QFETCH(quint64, removed);

    QTemporaryDir directory;
    for (const QString &name : files)
        touch(directory.filePath(name));
    // The directory is passed as encoded bytes with a slash at the end, as in the other tests.
    QCOMPARE(removeLeftoverTemporaries(QFile::encodeName(directory.path()) + '/'), removed);
    // The rows list names in no particular order, while the listing is sorted.
    kept.sort();
    QCOMPARE(entries(directory.path()), kept);
}

void TestTemporaryOwnership::liveClaimKeepsItsTemporaries()
{
    QTemporaryDir directory;
    const QByteArray path = QFile::encodeName(directory.path()) + '/';
    const quint64 token = newRunToken();
    int error = 0;
    // Held in this very process: a window or a test runs several runs side by side.
    const std::unique_ptr<TemporaryOwnership> claim = TemporaryOwnership::claim(path, token, error);
    QVERIFY(claim);
    QVERIFY(claim->locked());
    // The name is built from the claim's own token. That is the link by which the clean-up can
    // tell that this temporary still has a living owner.
    const QString temporary = QString::fromUtf8(temporaryMp3Name(token, 1000));
    touch(directory.filePath(temporary));
    const QStringList before = entries(directory.path());
    // Two files: the temporary made above and the one the claim keeps for itself.
    QCOMPARE(before.size(), 2);

    // The claim must still be alive at this point. It is declared after the directory, so it is
    // also given up before the directory is deleted.
    QCOMPARE(removeLeftoverTemporaries(path), quint64(0));
    QCOMPARE(entries(directory.path()), before);
}

void TestTemporaryOwnership::claimEndsWithoutATrace()
{
    QTemporaryDir directory;
    const QByteArray path = QFile::encodeName(directory.path()) + '/';
    int error = 0;
    std::unique_ptr<TemporaryOwnership> claim =
        TemporaryOwnership::claim(path, newRunToken(), error);
    QVERIFY(claim);
    QCOMPARE(entries(directory.path()).size(), 1);
    // Destroying the object is all it takes to end a claim; no separate call removes its file.
    claim.reset();
    QCOMPARE(entries(directory.path()), QStringList());
}

QTEST_APPLESS_MAIN(TestTemporaryOwnership)
#include "tst_temporary_ownership.moc"
