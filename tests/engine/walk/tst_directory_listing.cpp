/*
 * Checks the listing of a single directory and the count of wave files in a tree, against real
 * files made in temporary directories. Table rows describe a tree in short strings, which makeTree
 * turns into files, directories, FIFOs and links. Expected lists are compared element by element,
 * so they test the sorting along with the selection. Further tests cover links owned by other
 * users, the comparison function alone, directories that cannot be read and the adding up of
 * sizes. Each test on disk makes its own tree, so none depends on another having run.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/plan/wave_count.h"
#include "engine/walk/directory_listing.h"
#include "tests/helpers/as_nobody.h"
#include "tests/helpers/test_files.h"

using Names = QList<QByteArray>;

// Lets the type be a column of the test table; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Subdirectories)

namespace {

// The path comes without a trailing slash. listDirectory is handed one with a slash added, while
// CountWaveFiles takes either form.
QByteArray rootOf(const QTemporaryDir &dir)
{
    return QFile::encodeName(dir.path());
}

} // namespace

// Qt Test calls a slot ending in _data before its namesake, which then runs once for each row.
class TestDirectoryListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listing_data();
    void listing();
    void linksOfOtherUsers_data();
    void linksOfOtherUsers();
    void listingOrder_data();
    void listingOrder();
    void missingDirectory();
    void unreadableDirectory();
    void countStartsWithOrWithoutSlash();
    void countAddsUpSizesWhenAsked();
};

// In the entries, "f:" makes a file, "d:" a directory, "p:" a FIFO and "l:name>target" a symbolic
// link.
void TestDirectoryListing::listing_data()
{
    QTest::addColumn<Names>("entries");
    QTest::addColumn<Subdirectories>("subdirectoryMode");
    QTest::addColumn<Names>("waveFiles");
    QTest::addColumn<Names>("subdirectories");

    QTest::newRow("wave files in any case")
        << Names{"f:a.wav", "f:B.WAV", "f:c.Wav", "f:d.mp3", "f:e.wav.txt", "f:wav", "f:xwav"}
        << Subdirectories::List << Names{"a.wav", "B.WAV", "c.Wav"} << Names{};
    QTest::newRow("hidden entries") << Names{"f:.hidden.wav", "d:.config", "f:shown.wav", "d:shown"}
                                    << Subdirectories::List << Names{"shown.wav"} << Names{"shown"};
    // The name alone would match, but a FIFO is not a regular file, and opening one to read can
    // block until a writer comes.
    QTest::newRow("FIFO named like a wave file")
        << Names{"p:x.wav", "p:pipe"} << Subdirectories::List << Names{} << Names{};
    QTest::newRow("device behind a link")
        << Names{"l:null.wav>/dev/null"} << Subdirectories::List << Names{} << Names{};
    QTest::newRow("directory named like a wave file")
        << Names{"d:d.wav", "f:d.wav.wav"} << Subdirectories::List << Names{"d.wav.wav"}
        << Names{"d.wav"};
    // Two rows share this tree and differ only in the mode, which decides whether "linked" is
    // listed. The dangling links appear in neither list, whatever their names.
    const Names links{"f:real.wav",   "l:alias.wav>real.wav",       "d:sub",
                      "l:linked>sub", "l:dangling.wav>nowhere.wav", "l:gone>nowhere"};
    QTest::newRow("links to files count, links to directories are not entered")
        << links << Subdirectories::List << Names{"alias.wav", "real.wav"} << Names{"sub"};
    QTest::newRow("the window lists links to directories")
        << links << Subdirectories::ListWithLinks << Names{"alias.wav", "real.wav"}
        << Names{"linked", "sub"};
    QTest::newRow("subdirectories only when asked")
        << Names{"d:sub", "l:linked>sub", "f:a.wav"} << Subdirectories::Skip << Names{"a.wav"}
        << Names{};
    QTest::newRow("order ignores case")
        << Names{"f:track02.wav", "f:C.wav", "f:track01.wav", "f:b.wav",
                 "f:A.wav",       "d:Gamma", "d:alpha",       "d:Beta"}
        << Subdirectories::List << Names{"A.wav", "b.wav", "C.wav", "track01.wav", "track02.wav"}
        << Names{"alpha", "Beta", "Gamma"};
    // '[' and '_' lie between 'Z' and 'a' in ASCII, so the result depends on which way case is
    // folded. In lower case '_' (0x5F) comes before 'b' (0x62) and a_b.wav precedes AB.wav;
    // folding to upper case would turn them round.
    QTest::newRow("punctuation between upper and lower case letters")
        << Names{"f:ab.wav", "f:a_b.wav", "f:a[.wav", "f:AB.wav", "f:a.wav"} << Subdirectories::Skip
        << Names{"a.wav", "a[.wav", "a_b.wav", "AB.wav", "ab.wav"} << Names{};
    // Ignoring case, three names share "track01-" and the ninth byte puts a before b.
    // TRACK01-a.wav and track01-A.wav are still equal at the end, so their raw bytes decide, 'T'
    // before 't'. A name that is the start of another comes first, as Subdir does.
    QTest::newRow("names alike in their first eight bytes")
        << Names{"f:Track01-b.wav", "f:track01.wav",   "f:track01-A.wav",
                 "f:track0.wav",    "f:TRACK01-a.wav", "d:subdirectory2",
                 "d:SubDirectory",  "d:Subdir",        "d:subdirectory"}
        << Subdirectories::List
        << Names{"track0.wav", "TRACK01-a.wav", "track01-A.wav", "Track01-b.wav", "track01.wav"}
        << Names{"Subdir", "SubDirectory", "subdirectory", "subdirectory2"};
    QTest::newRow("names equal but for case") << Names{"f:a.wav", "f:A.wav"} << Subdirectories::Skip
                                              << Names{"A.wav", "a.wav"} << Names{};
    // Names must come back byte for byte: decoding the lone 0xE9 or 0xFF as UTF-8 would replace
    // it, and the result would no longer name the file.
    QTest::newRow("names that are not UTF-8")
        << Names{"f:caf\xe9.wav", "d:d\xff", "f:caf\xc3\xa9.wav"} << Subdirectories::List
        << Names{"caf\xc3\xa9.wav", "caf\xe9.wav"} << Names{"d\xff"};
    // An empty directory still has to be reported as readable, unlike a missing one, which also
    // gives two empty lists.
    QTest::newRow("empty directory") << Names{} << Subdirectories::List << Names{} << Names{};
}

void TestDirectoryListing::listing()
{
    QFETCH(Names, entries);
    QFETCH(Subdirectories, subdirectoryMode);
    QFETCH(Names, waveFiles);
    QFETCH(Names, subdirectories);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = rootOf(dir);
    // Declared after `dir`, so it runs before the temporary directory removes itself, and also
    // when a failed check returns early.
    auto cleanup = qScopeGuard([&] { removeTree(root); });
    QVERIFY(makeTree(root, entries));

    const DirectoryListing listing = listDirectory(root + '/', subdirectoryMode);
    QVERIFY(listing.readable);
    QCOMPARE(listing.waveFiles, waveFiles);
    QCOMPARE(listing.subdirectories, subdirectories);

    struct stat status;
    QCOMPARE(::stat(root.constData(), &status), 0);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(listing.identity, (DirectoryIdentity{status.st_dev, status.st_ino}));
}

void TestDirectoryListing::linksOfOtherUsers_data()
{
    QTest::addColumn<uid_t>("directoryOwner");
    QTest::addColumn<uid_t>("linkOwner");
    QTest::addColumn<Names>("waveFiles");

    // The test skips unless run as root, so in the rows that run this is 0. The other two ids need
    // no accounts, since chown takes bare numbers.
    const uid_t self = ::geteuid();
    constexpr uid_t other = 65534;
    constexpr uid_t third = 65533;
    // A link counts when its owner is the user running the test or the owner of the directory it
    // lies in. The four rows take each case that passes and, for each directory owner, a link from
    // someone else.
    QTest::newRow("one's own link is followed") << self << self << Names{"alias.wav", "real.wav"};
    QTest::newRow("another user's link is left out") << self << other << Names{"real.wav"};
    QTest::newRow("the directory owner's link is followed")
        << other << other << Names{"alias.wav", "real.wav"};
    QTest::newRow("a third user's link in another's directory is left out")
        << other << third << Names{"real.wav"};
}

// A link planted by someone else would hand the run a recording its user may read and the planter
// may not: followed only as the kernel's protected_symlinks rule follows one in a sticky directory.
void TestDirectoryListing::linksOfOtherUsers()
{
    QFETCH(uid_t, directoryOwner);
    QFETCH(uid_t, linkOwner);
    QFETCH(Names, waveFiles);

    if (::geteuid() != 0)
        QSKIP("making a link another user's needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = rootOf(dir);
    QVERIFY(makeTree(root, {"d:shared", "f:private.wav", "f:shared/real.wav",
                            "l:shared/alias.wav>../private.wav"}));
    // Whoever owns them, plain files are what they are.
    QCOMPARE(::chown((root + "/shared/real.wav").constData(), 65533, 65533), 0);
    QCOMPARE(::chown((root + "/shared").constData(), directoryOwner, directoryOwner), 0);
    // lchown changes the link itself; chown would follow it and give away private.wav instead.
    QCOMPARE(::lchown((root + "/shared/alias.wav").constData(), linkOwner, linkOwner), 0);

    QCOMPARE(listDirectory(root + "/shared/", Subdirectories::List).waveFiles, waveFiles);
    // The count has to apply the same ownership rule as the listing. Passing false keeps it to
    // this one directory.
    QCOMPARE(CountWaveFiles(root + "/shared", false).waveFiles, quint64(waveFiles.size()));
}

void TestDirectoryListing::listingOrder_data()
{
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");
    QTest::addColumn<bool>("less");

    QTest::newRow("by number") << QByteArray("track01.wav") << QByteArray("track02.wav") << true;
    // Raw bytes would give the opposite answer, as 'B' is 0x42 and 'a' is 0x61.
    QTest::newRow("lower before upper letter")
        << QByteArray("a.wav") << QByteArray("B.wav") << true;
    QTest::newRow("upper before lower letter")
        << QByteArray("A.wav") << QByteArray("b.wav") << true;
    QTest::newRow("later letter, lower case")
        << QByteArray("c.wav") << QByteArray("B.wav") << false;
    QTest::newRow("tie broken by bytes") << QByteArray("A.wav") << QByteArray("a.wav") << true;
    QTest::newRow("tie broken by bytes, reversed")
        << QByteArray("a.wav") << QByteArray("A.wav") << false;
    // Equal names must not be less than each other, or the function would be no strict order and
    // unfit for sorting.
    QTest::newRow("equal") << QByteArray("a.wav") << QByteArray("a.wav") << false;
    QTest::newRow("accented letter ignores case")
        << QByteArray("\xc3\x89t\xc3\xa9.wav") << QByteArray("\xc3\xa9t\xc3\xa9z.wav") << true;
}

void TestDirectoryListing::listingOrder()
{
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    QFETCH(bool, less);

    QCOMPARE(listingOrderLess(left, right), less);
}

void TestDirectoryListing::missingDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray gone = rootOf(dir) + "/gone";

    const DirectoryListing listing = listDirectory(gone + '/', Subdirectories::List);
    QVERIFY(!listing.readable);
    QVERIFY(listing.waveFiles.isEmpty());
    QVERIFY(listing.subdirectories.isEmpty());

    const WaveCount count = CountWaveFiles(gone, true);
    QCOMPARE(count.waveFiles, quint64(0));
    // The starting directory itself is reported when it cannot be opened, spelled as it was passed
    // in, without a slash.
    QCOMPARE(count.unreadableDirectories, Names{gone});
}

void TestDirectoryListing::unreadableDirectory()
{
    // Permissions do not bind root.
    RERUN_AS_NOBODY_IF_ROOT();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = rootOf(dir);
    QVERIFY(makeTree(root, {"f:a.wav", "d:locked", "f:locked/b.wav", "d:open", "f:open/c.wav"}));
    // The lock comes after makeTree, which still has to put b.wav inside.
    QCOMPARE(::chmod((root + "/locked").constData(), 0), 0);
    // Gives the permissions back before `dir` is destroyed, as the removal must be able to look
    // inside.
    auto unlock = qScopeGuard([&] { ::chmod((root + "/locked").constData(), 0755); });

    QVERIFY(!listDirectory(root + "/locked/", Subdirectories::List).readable);
    const WaveCount count = CountWaveFiles(root, true);
    // These are a.wav and open/c.wav: a locked directory is noted and the walk goes on with its
    // neighbours.
    QCOMPARE(count.waveFiles, quint64(2));
    QCOMPARE(count.unreadableDirectories, Names{root + "/locked"});
}

void TestDirectoryListing::countStartsWithOrWithoutSlash()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = rootOf(dir);
    QVERIFY(makeTree(root, {"f:a.wav", "d:sub", "f:sub/b.wav"}));

    QCOMPARE(CountWaveFiles(root, true).waveFiles, quint64(2));
    QCOMPARE(CountWaveFiles(root + '/', true).waveFiles, quint64(2));
}

void TestDirectoryListing::countAddsUpSizesWhenAsked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = rootOf(dir);
    // The link dangles until the loop below writes a.wav; sub must exist already, because opening
    // a file does not create its directory.
    QVERIFY(makeTree(root, {"d:sub", "l:alias.wav>a.wav"}));
    // The first pair is spelled out so that the element type of the list can be deduced; the
    // others convert to it.
    for (const auto &[name, size] : {std::pair{"a.wav", 10}, {"sub/b.wav", 5}, {"notes.txt", 7}}) {
        QFile file(QFile::decodeName(root + '/' + name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }

    // A link counts with the size of the file it names.
    QCOMPARE(CountWaveFiles(root, true, true).waveBytes, quint64(25));
    // Without subdirectories the 5 bytes of sub/b.wav drop out, leaving 10 for a.wav and 10 for
    // its link. The 7 bytes of notes.txt never count.
    QCOMPARE(CountWaveFiles(root, false, true).waveBytes, quint64(20));
    QCOMPARE(CountWaveFiles(root, true).waveBytes, quint64(0));
}

QTEST_APPLESS_MAIN(TestDirectoryListing)
#include "tst_directory_listing.moc"
