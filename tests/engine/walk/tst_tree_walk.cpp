/*
 * Builds small directory trees on disk and checks that the count made before a run and the run
 * itself find the same files to encode. The count comes from CountFilesToEncode; the run is a dry
 * one, driven through its signals to its end and reduced to a DryRunResult, and both get the same
 * RunOptions. Further tests check when the count may reuse an earlier answer about an MP3, that
 * the walk's order matches walkOrderLess, and that LargestWaves keeps the right waves. Each data
 * row works on a tree or list of its own, so rows do not depend on one another.
 */
#include "engine/walk/tree_walk.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/plan/wave_count.h"
#include "engine/run/encoding_run.h"
#include "engine/walk/largest_waves.h"
#include "tests/helpers/as_nobody.h"
#include "tests/helpers/audio_files.h"
#include "tests/helpers/test_files.h"

using Names = QList<QByteArray>;

namespace {

// Paths stay as bytes from here on, since some rows use names that no QString could carry back
// unchanged. The result has no trailing slash; callers add one where they need it.
QByteArray rootOf(const QTemporaryDir &dir)
{
    return QFile::encodeName(dir.path());
}

// A dry run of the tree at `root`, quiet but for its commands, for a count to be held against.
RunOptions dryRunOptions(const QByteArray &root, bool recurse, bool skipEncoded)
{
    RunOptions options;
    options.directory = root;
    options.recurse = recurse;
    options.skipEncoded = skipEncoded;
    options.commandTemplate = "enc \"%w\" \"%m\"";
    options.dryRun = true;
    options.fileTexts = false;
    return options;
}

// What a dry run hands to the encoder and leaves out as up to date.
struct DryRunResult
{
    // Counted up one signal at a time, while upToDate is set once, from the summary at the end.
    quint64 handedOut = 0;
    quint64 upToDate = 0;
    Names unreadable;
};

// The signals arrive while the spy's wait spins the event loop. After a timeout the counts so far
// come back, with upToDate still 0, since only the finished signal sets it. `result` is declared
// before `run`, so it outlives the lambdas that write to it by reference.
DryRunResult dryRun(const RunOptions &options)
{
    DryRunResult result;
    EncodingRun run;
    QObject::connect(&run, &EncodingRun::commandReady, &run,
                     [&result](const QList<QByteArray> &) { ++result.handedOut; });
    QObject::connect(&run, &EncodingRun::directoryUnreadable, &run,
                     [&result](const QByteArray &path) { result.unreadable.append(path); });
    QObject::connect(&run, &EncodingRun::finished, &run,
                     [&result](const RunSummary &summary) { result.upToDate = summary.skipped; });
    QSignalSpy finished(&run, &EncodingRun::finished);
    run.start(options);
    if (!finished.wait(30000))
        qWarning("the dry run did not end");
    return result;
}

} // namespace

// Qt Test calls each private slot in turn; one whose name ends in _data is no test itself but
// fills the table that its namesake runs through row by row.
class TestTreeWalk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countAndRunAgree_data();
    void countAndRunAgree();
    void countAndRunAgreeOnAnUnreadableDirectory();
    void countKeepsUpToDateAnswers_data();
    void countKeepsUpToDateAnswers();
    void walkOrder();
    void largestWaves_data();
    void largestWaves();
};

void TestTreeWalk::countAndRunAgree_data()
{
    QTest::addColumn<Names>("entries");
    // "TARGET>SOURCE": a directory of the tree that another one is bind-mounted on.
    QTest::addColumn<Names>("bindMounts");
    QTest::addColumn<bool>("recurse");
    QTest::addColumn<bool>("skipEncoded");
    QTest::addColumn<quint64>("handedOut");
    QTest::addColumn<quint64>("upToDate");

    // Three waves, one at each depth, so the count shows how far the walk went: 1 without
    // recursion, 3 with it. C.WAV is there to show that the extension matches in capitals too.
    const Names nested{"f:a.wav", "d:sub", "f:sub/b.wav", "d:sub/deeper", "f:sub/deeper/C.WAV"};
    QTest::newRow("top level only") << nested << Names{} << false << false << 1ull << 0ull;
    QTest::newRow("every depth") << nested << Names{} << true << false << 3ull << 0ull;
    // The one wave expected is d.wav/inner.wav: a directory named like a wave is not counted as
    // one, but is still entered. The link null.wav leads to a device, not to a regular file.
    QTest::newRow("hidden and system entries left out")
        << Names{"f:.h.wav", "d:.hidden",         "f:.hidden/x.wav",     "p:f.wav",
                 "d:d.wav",  "f:d.wav/inner.wav", "l:null.wav>/dev/null"}
        << Names{} << true << false << 1ull << 0ull;
    // Three are real.wav, alias.wav and sub/x.wav. Entering `linked` would count x.wav again and
    // make 4; a link to nothing adds none, whatever its name.
    QTest::newRow("links to files count, links to directories are not entered")
        << Names{"f:real.wav",   "l:alias.wav>real.wav",       "d:sub",         "f:sub/x.wav",
                 "l:linked>sub", "l:dangling.wav>nowhere.wav", "l:gone>nowhere"}
        << Names{} << true << false << 3ull << 0ull;
    // The test puts outside/x.wav next to the root, so following the link would give 2.
    QTest::newRow("a link out of the tree is not followed")
        << Names{"f:a.wav", "l:outside>../outside"} << Names{} << true << false << 1ull << 0ull;
    // Seen from sub, the links lead to the root, to sub itself and to the root's parent; the one
    // in deeper leads to the root again. Only a.wav and sub/b.wav are real.
    const Names loops{"f:a.wav",      "d:sub",
                      "f:sub/b.wav",  "l:sub/up>..",
                      "l:sub/self>.", "l:sub/top>../../",
                      "d:sub/deeper", "l:sub/deeper/back>../.."};
    QTest::newRow("link loops") << loops << Names{} << true << false << 2ull << 0ull;
    // The added MP3 sits beside sub/b.wav and makes it up to date, which moves one of the two
    // waves from the first number to the second.
    QTest::newRow("link loops, up to date skipped")
        << loops + Names{"n:sub/b.mp3"} << Names{} << true << true << 1ull << 1ull;
    QTest::newRow("names that are not UTF-8")
        << Names{"f:caf\xe9.wav", "d:d\xff", "f:d\xff/x\xfe.WAV"} << Names{} << true << false
        << 2ull << 0ull;
    // With b mounted on a, x.wav and y.wav can be reached by two paths. Counting by path would
    // give 5; each directory entered once gives x, y and z, so 3.
    const Names twice{"d:a", "f:a/x.wav", "f:a/y.wav", "d:b", "d:c", "f:c/z.wav"};
    QTest::newRow("a directory reached twice")
        << twice << Names{"b>a"} << true << false << 3ull << 0ull;
    // x.wav must be counted as up to date once, not once for each path, which leaves y.wav and
    // z.wav.
    QTest::newRow("a directory reached twice, some up to date")
        << twice + Names{"n:a/x.mp3"} << Names{"b>a"} << true << true << 2ull << 1ull;
    // The root appears again inside its own subdirectory. A bind mount without MS_REC does not
    // carry itself along, so the nesting ends after one round, but entering it would still give 4
    // instead of 2.
    QTest::newRow("an ancestor reached again below")
        << Names{"f:top.wav", "d:sub", "f:sub/s.wav", "d:sub/again"} << Names{"sub/again>."} << true
        << false << 2ull << 0ull;

    Names wide;
    for (int i = 0; i < 250; ++i) {
        const QByteArray name = "dir" + QByteArray::number(i);
        wide << "d:" + name << "f:" + name + "/t.wav";
    }
    QTest::newRow("250 subdirectories") << wide << Names{} << true << false << 250ull << 0ull;
}

// The count before a run says how many files the run will hand to the encoder: both walk the
// tree by one rule.
void TestTreeWalk::countAndRunAgree()
{
    QFETCH(Names, entries);
    QFETCH(Names, bindMounts);
    QFETCH(bool, recurse);
    QFETCH(bool, skipEncoded);
    QFETCH(quint64, handedOut);
    QFETCH(quint64, upToDate);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One level down, so that a link to "../.." leads back into the tree's own parent.
    const QByteArray root = rootOf(dir) + "/top";
    Names mounted;
    // Set up before the first mount, so that a failed check or a skip halfway also unmounts. The
    // mounts must go before removeTree, which would otherwise reach the source directory through
    // them; they go in reverse order, the last one made first. As the guard is declared after
    // `dir`, it runs before the temporary directory is removed.
    auto cleanup = qScopeGuard([&] {
        for (auto target = mounted.crbegin(); target != mounted.crend(); ++target)
            ::umount2(target->constData(), MNT_DETACH);
        removeTree(root);
    });
    QVERIFY(makeTree(rootOf(dir), {"d:top", "d:outside", "f:outside/x.wav"}));
    QVERIFY(makeTree(root, entries));
    for (const QByteArray &mount : bindMounts) {
        const QByteArray target = root + '/' + mount.left(mount.indexOf('>'));
        const QByteArray source = root + '/' + mount.mid(mount.indexOf('>') + 1);
        if (::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("Bind mounts need root here.");
        // Noted only once the mount has succeeded, so that the cleanup unmounts nothing else.
        mounted.append(target);
    }

    const RunOptions options = dryRunOptions(root, recurse, skipEncoded);
    const WaveCount count = CountFilesToEncode(options, true);
    const DryRunResult run = dryRun(options);
    // The run and the count are each held against the row's own numbers, not just against each
    // other, so an error that both share still fails.
    QCOMPARE(run.handedOut, handedOut);
    QCOMPARE(run.upToDate, upToDate);
    QCOMPARE(count.waveFiles, handedOut);
    QCOMPARE(count.upToDate, upToDate);
    QCOMPARE(count.unreadableDirectories, run.unreadable);
    // CountWaveFiles is given no choice about encoded files and counts every wave, so it can equal
    // handedOut only when none is skipped.
    if (!skipEncoded)
        QCOMPARE(CountWaveFiles(root, recurse).waveFiles, handedOut);
}

void TestTreeWalk::countAndRunAgreeOnAnUnreadableDirectory()
{
    // Permissions do not bind root.
    RERUN_AS_NOBODY_IF_ROOT();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = rootOf(dir);
    QVERIFY(makeTree(root, {"f:a.wav", "d:locked", "f:locked/b.wav", "d:open", "f:open/c.wav"}));
    QCOMPARE(::chmod((root + "/locked").constData(), 0), 0);
    // Without its permissions back, the directory could not be listed and emptied when `dir` goes;
    // the guard runs before that.
    auto unlock = qScopeGuard([&] { ::chmod((root + "/locked").constData(), 0755); });

    // There is no MP3 in the tree, so both settings give the same 2, a.wav and open/c.wav. The
    // locked directory must be reported either way and must not end the walk before its sibling
    // `open`.
    for (const bool skipEncoded : {false, true}) {
        const RunOptions options = dryRunOptions(root, true, skipEncoded);
        const WaveCount count = CountFilesToEncode(options, true);
        const DryRunResult run = dryRun(options);
        QCOMPARE(run.handedOut, 2u);
        QCOMPARE(count.waveFiles, 2u);
        QCOMPARE(count.unreadableDirectories, Names{root + "/locked"});
        QCOMPARE(run.unreadable, count.unreadableDirectories);
    }
}

void TestTreeWalk::countKeepsUpToDateAnswers_data()
{
    // In seconds before now; a negative age lies in the future.
    QTest::addColumn<qint64>("mp3Age");
    QTest::addColumn<bool>("kept");
    QTest::newRow("changed an hour ago: kept") << qint64(3600) << true;
    // A file written in the tick of its clock just gone may change again without its time
    // moving; one stamped ahead of the clock may as well.
    QTest::newRow("stamped ahead of the clock: read again") << qint64(-3600) << false;
}

// An MP3 found up to date is not read again while it and its wave keep their size and time, so
// that a library counted at every directory opened and every box toggled is read once.
void TestTreeWalk::countKeepsUpToDateAnswers()
{
    QFETCH(qint64, mp3Age);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = rootOf(dir);
    const QByteArray wave = root + "/a.wav";
    const QByteArray mp3 = root + "/a.mp3";
    const auto write = [](const QByteArray &path, const QByteArray &content) {
        QFile file(QFile::decodeName(path));
        // Written over in place: the same file, the same size.
        return file.open(QIODevice::ReadWrite) && file.write(content) == content.size();
    };
    // Sets access and modification time alike, in whole seconds.
    const auto stamp = [](const QByteArray &path, qint64 age) {
        const timespec times[2] = {{.tv_sec = ::time(nullptr) - age, .tv_nsec = 0},
                                   {.tv_sec = ::time(nullptr) - age, .tv_nsec = 0}};
        return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
    };
    // A second of tone and more than a second of MPEG audio at 128 kbit/s.
    QVERIFY(write(wave, sineWave(1)));
    const QByteArray audio = mpegAudio(20000);
    QVERIFY(write(mp3, audio));
    // The wave is older than the MP3 in both rows, 7200 seconds against 3600 or -3600, so the
    // order of the two times is never what changes the answer.
    QVERIFY(stamp(wave, 7200));
    QVERIFY(stamp(mp3, mp3Age));
    const RunOptions options = dryRunOptions(root, false, true);
    // This first count is also what gives the next one an answer to reuse.
    QCOMPARE(CountFilesToEncode(options, false).upToDate, 1u);

    // The audio gone behind the same size and time: only a fresh read sees it.
    QVERIFY(write(mp3, QByteArray(audio.size(), '\0')));
    QVERIFY(stamp(mp3, mp3Age));
    WaveCount count = CountFilesToEncode(options, false);
    // The single wave moves between the two numbers: 1 and 0 when the old answer is kept, 0 and 1
    // when the zeros are read.
    QCOMPARE(count.upToDate, kept ? 1u : 0u);
    QCOMPARE(count.waveFiles, kept ? 0u : 1u);
    // The run decides each file afresh.
    QCOMPARE(dryRun(options).upToDate, 0u);

    // Its time moved: read again.
    QVERIFY(stamp(mp3, mp3Age - 1));
    count = CountFilesToEncode(options, false);
    QCOMPARE(count.upToDate, 0u);
    QCOMPARE(count.waveFiles, 1u);
}

void TestTreeWalk::walkOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The trailing slash makes mid(root.size()) below give relative paths, with an empty one for
    // the root itself.
    const QByteArray root = rootOf(dir) + '/';
    // Made out of order on purpose, so that the expected order cannot come from the order of
    // creation.
    QVERIFY(makeTree(root,
                     {"f:top.wav", "f:Zed.wav", "d:b", "d:b/z", "f:b/z/2.wav", "d:B2", "f:B2/3.wav",
                      "d:a", "d:a/y", "f:a/y/1.wav", "f:a/y/10.wav", "f:a/y/9.wav", "d:a/x",
                      "f:a/x/1.wav", "f:a/last.wav", "d:b\xc3\xa9", "f:b\xc3\xa9/e.wav"}));

    // Depth first, each directory before what it holds, siblings in listing order.
    Names visited;
    QList<std::pair<QByteArray, QByteArray>> waves;
    TreeWalk walk(root, true);
    while (const std::optional<TreeWalk::Directory> directory = walk.next()) {
        visited.append(directory->path.mid(root.size()));
        for (const QByteArray &wave : directory->listing.waveFiles)
            waves.append({directory->path, wave});
    }
    // By plain bytes B2 would come before a and b; here it follows b, and b/z comes before it
    // because b is finished first.
    QCOMPARE(visited, (Names{"", "a/", "a/x/", "a/y/", "b/", "b/z/", "B2/", "b\xc3\xa9/"}));
    // The order that the scheduler compares waves by is the order the walk reaches them in.
    for (qsizetype i = 0; i < waves.size(); ++i) {
        // Every pair is tried both ways round, and each wave against itself, where the answer must
        // be false: a sort needs a strict order.
        for (qsizetype j = 0; j < waves.size(); ++j) {
            const bool less =
                walkOrderLess(waves[i].first, waves[i].second, waves[j].first, waves[j].second);
            QVERIFY2(less == (i < j), (waves[i].first + waves[i].second + " against "
                                       + waves[j].first + waves[j].second)
                                          .constData());
        }
    }

    // Without recursion the walk gives the root and then ends, though the root has subdirectories.
    TreeWalk flat(root, false);
    QVERIFY(flat.next());
    QVERIFY(!flat.next());
}

void TestTreeWalk::largestWaves_data()
{
    QTest::addColumn<int>("capacity");
    // "SIZE:DIRECTORY/NAME", in walk order.
    QTest::addColumn<Names>("offered");
    QTest::addColumn<Names>("kept");

    // By size: 9 for b and s/e, 7 for s/f, 5 for a and c, 1 for d. Room for three thus ends at
    // s/f.
    const Names mixed{"5:/t/a.wav", "9:/t/b.wav",   "5:/t/c.wav",
                      "1:/t/d.wav", "9:/t/s/e.wav", "7:/t/s/f.wav"};
    QTest::newRow("largest first, equal sizes in walk order")
        << 3 << mixed << Names{"/t/b.wav", "/t/s/e.wav", "/t/s/f.wav"};
    QTest::newRow("room for all") << 10 << mixed << Names{"/t/b.wav", "/t/s/e.wav", "/t/s/f.wav",
                                                          "/t/a.wav", "/t/c.wav",   "/t/d.wav"};
    // z.wav is offered last but comes first in walk order, since a directory's own waves precede
    // those below it. It must therefore push out y.wav, although both have size 4: ties go by walk
    // order, not by order of arrival.
    QTest::newRow("equal sizes keep the earliest")
        << 2 << Names{"4:/t/s/x.wav", "4:/t/s/y.wav", "4:/t/z.wav"}
        << Names{"/t/z.wav", "/t/s/x.wav"};
    // With no room at all, offers must still be accepted and leave nothing behind.
    QTest::newRow("none asked for") << 0 << mixed << Names{};
}

void TestTreeWalk::largestWaves()
{
    QFETCH(int, capacity);
    QFETCH(Names, offered);
    QFETCH(Names, kept);

    LargestWaves largest{std::size_t(capacity)};
    for (const QByteArray &wave : offered) {
        // "9:/t/s/e.wav" has its colon at 1 and its last slash at 6, which gives the directory
        // "/t/s/" with its slash, the name "e.wav" and the size 9.
        const qsizetype colon = wave.indexOf(':');
        const qsizetype slash = wave.lastIndexOf('/');
        largest.offer(wave.mid(colon + 1, slash - colon), wave.mid(slash + 1),
                      wave.left(colon).toULongLong());
    }
    Names paths;
    for (const SizedWave &wave : largest.sorted())
        paths.append(wave.path());
    // Compares the order as well as the choice of waves.
    QCOMPARE(paths, kept);
}

// Gives the tests a QCoreApplication, whose event loop the dry run needs, without asking for a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file, not in a header.
QTEST_GUILESS_MAIN(TestTreeWalk)
#include "tst_tree_walk.moc"
