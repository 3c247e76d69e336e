/*
 * Checks three parts of a run separately, without starting an encoder. A file's plan is made from
 * its options and from what already lies in its directory; the start order lets large waves go
 * ahead of the directory walk without starting one twice; and finished waves are deleted only if
 * they are still the files that were encoded. The plan and delete tests work on real files, since
 * the outcome depends on file identity and open directories, while the order is tested on made-up
 * paths.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "engine/durable/delete_queue.h"
#include "engine/naming/directory_names.h"
#include "engine/plan/file_plan.h"
#include "engine/plan/run_options.h"
#include "engine/plan/start_order.h"
#include "tests/helpers/test_files.h"

using namespace Qt::StringLiterals;

// Makes the step's type known to Qt's meta-type system, so that it can be kept in a data column
// and fetched again. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FilePlan::Step)

namespace {

// The slash at the end lets the tests append a name directly.
QByteArray rootOf(const QTemporaryDir &dir)
{
    return QFile::encodeName(dir.path()) + '/';
}

} // namespace

// The run's parts that decide alone: the plan of one file, the order of the starts, the
// deletes waiting out their pause.
class TestEngineParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void planFile_data();
    void planFile();
    void startOrder_data();
    void startOrder();
    void deleteQueueRefusesAChangedWave();
    void deleteGoesToTheWalkedDirectory();
};

// The letter before the colon tells makeTree what to create; d makes a directory. An empty
// listTitle means that the list gave no name, so the default one is expected.
void TestEngineParts::planFile_data()
{
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<bool>("skipEncoded");
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<std::optional<QString>>("listTitle");
    QTest::addColumn<FilePlan::Step>("step");
    QTest::addColumn<QByteArray>("mp3Name");

    using Entries = QList<QByteArray>;
    QTest::newRow("a new file starts")
        << Entries{"f:a.wav"} << false << false << std::optional<QString>() << FilePlan::Step::Start
        << QByteArray("a.mp3");
    QTest::newRow("named from its list title")
        << Entries{"f:a.wav"} << false << false << std::optional(u"Intro"_s)
        << FilePlan::Step::Start << QByteArray("Intro.mp3");
    QTest::newRow("a dry run shows it")
        << Entries{"f:a.wav"} << false << true << std::optional<QString>() << FilePlan::Step::DryRun
        << QByteArray("a.mp3");
    QTest::newRow("an MP3 up to date is skipped")
        << Entries{"f:a.wav", "n:a.mp3"} << true << false << std::optional<QString>()
        << FilePlan::Step::Skip << QByteArray("a.mp3");
    // The files are the same as in the row above. Only skipEncoded differs, and it alone turns
    // Skip into Start.
    QTest::newRow("an MP3 is encoded again without the skip rule")
        << Entries{"f:a.wav", "n:a.mp3"} << false << false << std::optional<QString>()
        << FilePlan::Step::Start << QByteArray("a.mp3");
    // A failed plan carries no MP3 name, only its message.
    QTest::newRow("a directory in the MP3's place fails it")
        << Entries{"f:a.wav", "d:a.mp3"} << false << false << std::optional<QString>()
        << FilePlan::Step::Fail << QByteArray();
}

void TestEngineParts::planFile()
{
    QFETCH(QList<QByteArray>, entries);
    QFETCH(bool, skipEncoded);
    QFETCH(bool, dryRun);
    QFETCH(std::optional<QString>, listTitle);
    QFETCH(FilePlan::Step, step);
    QFETCH(QByteArray, mp3Name);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = rootOf(dir);
    QVERIFY(makeTree(root, entries));
    RunOptions options;
    options.skipEncoded = skipEncoded;
    options.dryRun = dryRun;
    DirectoryNames names(root, {"a.wav"});

    // The leading colons are needed: inside the class, planFile means the test function, which
    // hides the free function of that name.
    const FilePlan plan = ::planFile(options, names, root, root, "a.wav", listTitle);
    QCOMPARE(plan.step, step);
    QCOMPARE(plan.mp3Name, mp3Name);
    // The message is filled in exactly when the step is Fail.
    QCOMPARE(plan.failure.isEmpty(), step != FilePlan::Step::Fail);
    // What the skip rule looked at is kept for the job.
    QCOMPARE(plan.wave.has_value(), skipEncoded);
}

void TestEngineParts::startOrder_data()
{
    // "SIZE:PATH", largest first, as the count gives them.
    QTest::addColumn<QList<QByteArray>>("largest");
    QTest::addColumn<QByteArray>("walkedLast"); // the wave the walk handed out last, or empty
    QTest::addColumn<QList<QByteArray>>("ahead");

    // The two waves of size 5 must keep the order they are given in, b before c.
    const QList<QByteArray> largest{"9:/t/z/concert.wav", "5:/t/b.wav", "5:/t/c.wav", "1:/t/a.wav"};
    QTest::newRow("before the walk, all of them")
        << largest << QByteArray()
        << QList<QByteArray>{"/t/z/concert.wav", "/t/b.wav", "/t/c.wav", "/t/a.wav"};
    // The walk goes through a directory by name, so having handed out b.wav it is past a.wav too,
    // though a.wav was never reported. That leaves concert.wav, in a subdirectory still to come,
    // and c.wav.
    QTest::newRow("what the walk has handed out is its own")
        << largest << QByteArray("/t/b.wav") << QList<QByteArray>{"/t/z/concert.wav", "/t/c.wav"};
    // Being in /t/z/ means that the files directly in /t/ are done, so none is left to start
    // ahead.
    QTest::newRow("a subdirectory comes after the directory's files")
        << largest << QByteArray("/t/z/concert.wav") << QList<QByteArray>{};
}

void TestEngineParts::startOrder()
{
    QFETCH(QList<QByteArray>, largest);
    QFETCH(QByteArray, walkedLast);
    QFETCH(QList<QByteArray>, ahead);

    // The slash stays with the directory: "/t/b.wav" becomes "/t/" and "b.wav", the form that
    // walked() and passBy() are given.
    const auto split = [](const QByteArray &path) {
        const qsizetype slash = path.lastIndexOf('/');
        return std::pair(path.left(slash + 1), path.mid(slash + 1));
    };
    std::vector<SizedWave> waves;
    // "9:/t/z/concert.wav" gives size 9, directory "/t/z/" and name "concert.wav".
    for (const QByteArray &wave : largest) {
        const auto [directory, name] = split(wave.mid(wave.indexOf(':') + 1));
        waves.push_back({directory, name, wave.left(wave.indexOf(':')).toULongLong()});
    }
    StartOrder order;
    order.setLargest(waves);
    // An empty value means that the walk has not begun, so walked() is not called at all.
    if (!walkedLast.isEmpty()) {
        const auto [directory, name] = split(walkedLast);
        order.walked(directory, name);
    }
    QList<QByteArray> taken;
    // Each call hands out one wave and does not offer it again; an empty optional ends the loop.
    while (const std::optional<SizedWave> wave = order.takeAhead())
        taken.append(wave->path());
    QCOMPARE(taken, ahead);

    // A wave started ahead is passed by once, when the walk comes to it.
    order.startedAhead("/t/z/concert.wav");
    QVERIFY(order.passBy("/t/z/", "concert.wav"));
    // The first call used up the entry. If it stayed, the walk would go on passing by a wave of
    // that path.
    QVERIFY(!order.passBy("/t/z/", "concert.wav"));
}

void TestEngineParts::deleteQueueRefusesAChangedWave()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = rootOf(dir);
    QVERIFY(makeTree(root, {"n:kept.wav", "n:changed.wav", "n:gone.wav"}));
    // The queue gets the open directory along with the path, so a later delete does not depend on
    // where the path leads by then.
    const SharedDescriptor directory =
        shareDescriptor(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(directory);
    DeleteQueue queue;
    // The identities are taken now, before two of the files are altered below; they are what the
    // later checks compare with. The final 0 makes the entries due at once.
    for (const QByteArray name : {"kept.wav", "changed.wav", "gone.wav"})
        queue.add(root + name, directory, name, *fileIdentity(root + name), 0);
    QVERIFY(writeFile(root + "changed.wav", "a new take"));
    QVERIFY(::unlink((root + "gone.wav").constData()) == 0);

    // The -1 tells an empty queue apart from an entry that is due now.
    QCOMPARE(queue.nextDueMs().value_or(-1), 0);
    // Entries that are refused are handed out too, in the order they were added, and leave the
    // queue like the others. An empty refusal means that the wave may be deleted.
    const std::vector<DeleteQueue::Due> due = queue.takeDue();
    QVERIFY(queue.isEmpty());
    QCOMPARE(due.size(), 3u);
    QCOMPARE(due[0].refusal, QString());
    QCOMPARE(due[1].refusal, u"wave file changed while it was encoded"_s);
    // A wave that has vanished gets a different message from one that was changed.
    QCOMPARE(due[2].refusal, u"cannot delete"_s);

    // Changed after the pause too: checked again right before the unlink.
    std::vector<PendingDelete> waves{due[0].wave};
    // takeDue() has already approved this wave. Writing to it now shows that deleteWaves()
    // compares the identity once more and does not rely on the earlier answer.
    QVERIFY(writeFile(root + "kept.wav", "changed at the last moment"));
    const std::vector<DeleteFailure> failures = deleteWaves(waves);
    QCOMPARE(failures.size(), 1u);
    QVERIFY(QFile::exists(QFile::decodeName(root + "kept.wav")));
}

// A directory renamed away after its wave was encoded, and a link put in its place that leads to
// another name of the very same file: the delete goes to the directory that was walked, and the
// file behind the link keeps its name.
void TestEngineParts::deleteGoesToTheWalkedDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = rootOf(dir);
    QVERIFY(makeTree(root, {"d:walked", "n:walked/take.wav", "d:elsewhere"}));
    // A hard link gives one file two names, so the identity check passes for both. Only the
    // directory through which the delete is made can tell them apart.
    QVERIFY(
        ::link((root + "walked/take.wav").constData(), (root + "elsewhere/take.wav").constData())
        == 0);
    // Opened before the rename, because a descriptor stays with its directory: it will lead to
    // "moved", while the path "walked" leads elsewhere.
    const SharedDescriptor walked =
        shareDescriptor(::open((root + "walked").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(walked);
    const FileIdentity wave = *fileIdentity(root + "walked/take.wav");
    // The rename comes first, as the link can only be made once the name is free.
    QVERIFY(::rename((root + "walked").constData(), (root + "moved").constData()) == 0);
    QVERIFY(::symlink("elsewhere", (root + "walked").constData()) == 0);

    // By now the path in this entry leads through the link to elsewhere/take.wav. A delete by path
    // would remove that name and report no failure either.
    const std::vector<DeleteFailure> failures =
        deleteWaves({PendingDelete{root + "walked/take.wav", walked, "take.wav", wave, {}}});
    QVERIFY(failures.empty());
    // An empty failure list does not show which name went, so both are checked: the one in the
    // moved directory is gone, the one behind the link is still there.
    QVERIFY(!QFile::exists(QFile::decodeName(root + "moved/take.wav")));
    QVERIFY(QFile::exists(QFile::decodeName(root + "elsewhere/take.wav")));
}

QTEST_APPLESS_MAIN(TestEngineParts)
#include "tst_engine_parts.moc"
