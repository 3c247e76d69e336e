/*
 * Checks how a StoredSetup gets from a settings file into the program and back. Most tests write
 * raw bytes or save a setup in a temporary directory, then load it through SettingsStore and
 * compare fields or the whole setup. Because QSettings remembers files it has written, the saving
 * tests check the bytes through a renamed copy instead of the same path. The last tests put
 * something unusable in the file's place and check the message, the fallback to defaults and when
 * a save may replace it. The configuration directory is redirected once, before any test opens a
 * QSettings.
 */
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/settings_store.h"

using namespace Qt::StringLiterals;

// QCOMPARE finds this overload through the argument's type when it has to print two setups that
// differ. A new field of StoredSetup should be added here too, or a mismatch in it prints two
// texts that look the same.
char *toString(const StoredSetup &setup)
{
    // Each arg() call fills the lowest-numbered markers still left, so the calls have to follow
    // the marker order: bitRateIndex takes %1, the six strings take %2 to %7, and so on up to
    // replayGain at %14.
    const QString text =
        u"{bitRateIndex %1, startDirectory \"%2\", translationFilename \"%3\", "
        u"waveFilePrefix \"%4\", waveFileSuffix \"%5\", encoderString \"%6\", "
        u"albumCommand \"%7\", useTranslationFile %8, writeTags %9, "
        u"countWaves %10, jobs %11, skipEncoded %12, outputDirectory \"%13\", "
        u"replayGain \"%14\"}"_s.arg(setup.bitRateIndex)
            .arg(setup.startDirectory, setup.translationFilename, setup.waveFilePrefix,
                 setup.waveFileSuffix, setup.encoderString, setup.albumCommand)
            .arg(setup.useTranslationFile)
            .arg(setup.writeTags)
            .arg(setup.countWaves)
            .arg(setup.jobs)
            .arg(setup.skipEncoded)
            .arg(setup.outputDirectory, setup.replayGain);
    // Qt Test releases the returned text with delete[], so it has to be a copy made by qstrdup;
    // the bytes from toUtf8() are gone when this statement ends.
    return qstrdup(text.toUtf8().constData());
}

namespace {

// Replaces whatever the file held. The check macros return from the function they stand in, so
// this helper has to return void, and a failure in it is recorded but does not end the calling
// test.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(contents), contents.size());
}

// Gives an empty array both for an empty file and for one that cannot be opened, so a comparison
// with non-empty bytes fails in either case.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QSettings keeps a parsed copy of every file it has written for the rest of the process, so a
// second QSettings on the same path may never read the bytes. A copy under a new name is parsed
// afresh, which is what a later start of the program does.
std::unique_ptr<QSettings> reopenFresh(const QString &path)
{
    // Counts over the whole process, not per directory, so no copy ever reuses a name that
    // QSettings may already know. It also matters because QFile::copy refuses to overwrite an
    // existing file.
    static int copies = 0;
    const QString copy = QFileInfo(path).dir().filePath(u"fresh%1.ini"_s.arg(++copies));
    if (!QFile::copy(path, copy))
        return nullptr;
    return SettingsStore::openSettingsFile(copy);
}

// Saves `setup` into a new file in `dir` and opens what was written as a later start would.
std::unique_ptr<QSettings> saveAndReopen(const QTemporaryDir &dir, const StoredSetup &setup)
{
    const QString path = dir.filePath(u"Cantorel.ini"_s);
    // The QSettings is a temporary that lives until the condition has been evaluated: long enough
    // for the store that refers to it, and gone before the file is copied.
    if (!SettingsStore(*SettingsStore::openSettingsFile(path)).save(setup))
        return nullptr;
    return reopenFresh(path);
}

// Loads the setup from a settings file in `dir` that holds `contents`.
StoredSetup loadFromText(const QTemporaryDir &dir, const QByteArray &contents)
{
    const QString path = dir.filePath(u"Cantorel.ini"_s);
    writeFile(path, contents);
    // The store only refers to the QSettings, which is destroyed when this statement ends, so the
    // setup is returned by value.
    return SettingsStore(*SettingsStore::openSettingsFile(path)).load();
}

// Sets every field to something other than what a first start gives, so a key that is lost on the
// way to or from the file comes back as its default and shows up in a comparison.
StoredSetup awkwardSetup()
{
    StoredSetup setup;
    setup.bitRateIndex = 10;
    setup.startDirectory = u"/srv/music/new"_s;
    setup.translationFilename = u"titles.txt"_s;
    setup.waveFilePrefix = u"cd1-"_s;
    setup.waveFileSuffix = u"_take"_s;
    setup.encoderString = u"lame -b %k \"%w\" \"%m\""_s;
    setup.useTranslationFile = false;
    setup.countWaves = false;
    setup.jobs = 6;
    setup.skipEncoded = true;
    setup.outputDirectory = u"/srv/mp3 library"_s;
    setup.writeTags = false;
    setup.replayGain = u"track"_s;
    // After the C++ escapes the value holds a backslash followed by the letter n, not a line
    // break, besides both kinds of quotes. All of it has to survive a save unchanged.
    setup.albumCommand = u"sh -c 'printf \"%s\\n\" \"$@\" > \"$0/list.m3u\"' %o %F"_s;
    return setup;
}

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase first, and repeats a test for
// each row of the slot with the same name plus _data. Apart from the test of the user's own
// settings, the tests work in temporary directories of their own, so no row sees a file left by
// another.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void firstStartGivesDefaults();
    void bitRate_data();
    void bitRate();
    void newBitratesRoundTrip();
    void jobs_data();
    void jobs();
    void checkBoxes_data();
    void checkBoxes();
    void handWrittenText_data();
    void handWrittenText();
    void fileLayout_data();
    void fileLayout();
    void awkwardTextRoundTrips_data();
    void awkwardTextRoundTrips();
    void saveWritesStoredForms();
    void writtenLines_data();
    void writtenLines();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void saveSucceedsOnceTheCauseIsGone();
    void unreadableFileIsSaidAndKept_data();
    void unreadableFileIsSaidAndKept();
    void noFileInItsPlaceHoldsNothingUp_data();
    void noFileInItsPlaceHoldsNothingUp();
    void userSettingsLiveInXdgConfigHome();

private:
    // Takes the place of the user's configuration directory for the whole run and is deleted
    // together with the test object.
    QTemporaryDir m_configHome;
};

void TestSettingsStore::initTestCase()
{
    // Qt reads the configuration directory once per process, on the first QSettings that asks for
    // it, so it has to be set before any test runs.
    QVERIFY(m_configHome.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
}

// Pins the default of each field. A file that does not exist is no read failure, so the failure
// text has to stay empty here.
void TestSettingsStore::firstStartGivesDefaults()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // No file at all, as on the very first start.
    const std::unique_ptr<QSettings> settings =
        SettingsStore::openSettingsFile(dir.filePath(u"Cantorel.ini"_s));
    const SettingsStore store(*settings);
    const StoredSetup setup = store.load();

    QCOMPARE(store.readFailureText(), QString());
    // The default is checked through the table: index 8 stands for 128000.
    QCOMPARE(bitrateEntries().value(setup.bitRateIndex), u"128000"_s);
    QCOMPARE(setup.startDirectory, QDir::homePath());
    QCOMPARE(setup.translationFilename, u"songs.txt"_s);
    QCOMPARE(setup.waveFilePrefix, u"track"_s);
    QCOMPARE(setup.waveFileSuffix, QString());
    QCOMPARE(setup.encoderString, u"lame -h -b %k \"%w\" \"%m\""_s);
    QVERIFY(setup.writeTags);
    // The template is compared with the literal text above and with defaultEncoderTemplate(), so a
    // change of the default has to be made here as well.
    QCOMPARE(setup.encoderString, defaultEncoderTemplate());
    QVERIFY(setup.useTranslationFile);
    QVERIFY(setup.countWaves);
    QCOMPARE(setup.jobs, 0);
    QVERIFY(!setup.skipEncoded);
    QCOMPARE(setup.outputDirectory, QString());
    QCOMPARE(setup.replayGain, u"album"_s);
    QCOMPARE(setup.albumCommand, QString());

    // Files of every release store these indices; an index never changes its bitrate.
    QCOMPARE(bitrateEntries(),
             (QList<QString>{u"8000"_s, u"16000"_s, u"24000"_s, u"32000"_s, u"56000"_s, u"64000"_s,
                             u"96000"_s, u"112000"_s, u"128000"_s, u"192000"_s, u"256000"_s,
                             u"160000"_s, u"224000"_s, u"320000"_s}));
    // The stored order is not sorted, since 160000 at index 11 follows 256000 at index 10, so a
    // second list is in order of rate. The entries are compared as numbers because as text
    // "112000" would come before "8000".
    QVERIFY(
        std::is_sorted(bitrateEntriesByRate().begin(), bitrateEntriesByRate().end(),
                       [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); }));
    // Sorting alone would also hold for a list with entries missing, so the sizes have to match as
    // well.
    QCOMPARE(bitrateEntriesByRate().size(), bitrateEntries().size());
}

// A stored number is rounded to a whole index, halves going to the even neighbour, and used if it
// lies within 0 to 13. Otherwise it may be one of the bitrates itself. Whatever is left over reads
// as index 0, which is 8000 and not the 128000 of a first start.
void TestSettingsStore::bitRate_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("bitrate");

    QTest::newRow("first entry") << QByteArray("0") << u"8000"_s;
    QTest::newRow("old index below the new ones") << QByteArray("8") << u"128000"_s;
    QTest::newRow("old index above a new one") << QByteArray("9") << u"192000"_s;
    QTest::newRow("last of the first eleven") << QByteArray("10") << u"256000"_s;
    QTest::newRow("new entry 160000") << QByteArray("11") << u"160000"_s;
    QTest::newRow("new entry 224000") << QByteArray("12") << u"224000"_s;
    QTest::newRow("last entry") << QByteArray("13") << u"320000"_s;
    QTest::newRow("one past the last") << QByteArray("14") << u"8000"_s;
    QTest::newRow("negative") << QByteArray("-1") << u"8000"_s;
    QTest::newRow("no digits") << QByteArray("x") << u"8000"_s;
    QTest::newRow("present but empty") << QByteArray("") << u"8000"_s;
    // 3.5 lies between 3 and 4 and goes to the even 4, which is 56000; in the next row 2.5 goes
    // down to 2, which is 24000. Plain rounding up would give 32000 there.
    QTest::newRow("half rounds up to even") << QByteArray("3.5") << u"56000"_s;
    QTest::newRow("half rounds down to even") << QByteArray("2.5") << u"24000"_s;
    // 12.5 goes to the even 12, so the result is 224000 and not the 320000 of index 13.
    QTest::newRow("half below the last rounds to it") << QByteArray("12.5") << u"224000"_s;
    // 13.5 goes to 14, one past the table, so the range has to be checked after rounding and not
    // before.
    QTest::newRow("half above the last rounds past it") << QByteArray("13.5") << u"8000"_s;
    QTest::newRow("just past the last after rounding") << QByteArray("13.51") << u"8000"_s;
    QTest::newRow("small negative rounds to zero") << QByteArray("-0.4") << u"8000"_s;
    // Only the number at the start counts: 7 is read and the rest ignored, giving 112000.
    QTest::newRow("number before text") << QByteArray("7 kbit") << u"112000"_s;
    QTest::newRow("exponent") << QByteArray("1e1") << u"256000"_s;
    // 65542 is 65536 + 6, so an index cut to 16 bits would become 6 and wrongly give 96000.
    QTest::newRow("beyond 16 bits") << QByteArray("65542") << u"8000"_s;
    QTest::newRow("beyond a double") << QByteArray("1e400") << u"8000"_s;
    // Far too large for an index, but equal to an entry of the table, so it is taken as the
    // bitrate itself. The match has to be exact: 128001 in the last row falls back to 8000.
    QTest::newRow("bitrate in bit/s") << QByteArray("128000") << u"128000"_s;
    QTest::newRow("lowest bitrate in bit/s") << QByteArray("8000") << u"8000"_s;
    QTest::newRow("new bitrate in bit/s") << QByteArray("320000") << u"320000"_s;
    QTest::newRow("not one of the bitrates") << QByteArray("128001") << u"8000"_s;
}

void TestSettingsStore::bitRate()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, bitrate);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StoredSetup setup = loadFromText(dir, "[Initialization]\nBitRate=" + stored + '\n');
    // value() gives an empty string for an index outside the table, so this also fails if load()
    // lets a bad index through.
    QCOMPARE(bitrateEntries().value(setup.bitRateIndex), bitrate);
}

// Indices 11 to 13 were added behind the first eleven. Each has to be written as its index, not
// its rate, and to load as the same index.
void TestSettingsStore::newBitratesRoundTrip()
{
    for (const int index : {11, 12, 13}) {
        // A new directory for each round gives a new path, so the copy QSettings keeps of the
        // previous round's file plays no part.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        StoredSetup written;
        written.bitRateIndex = index;
        const std::unique_ptr<QSettings> reread = saveAndReopen(dir, written);
        QVERIFY(reread);
        QCOMPARE(reread->value(u"Initialization/BitRate"_s), QVariant(QString::number(index)));
        QCOMPARE(SettingsStore(*reread).load().bitRateIndex, index);
    }
}

// Only a whole number in a sensible range is used; the rest reads as 0. Unlike the bitrate index,
// a fraction is not rounded, so 2.5 gives 0 and not 2, and a number that is too large is dropped
// instead of being cut to a limit.
void TestSettingsStore::jobs_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("jobs");

    QTest::newRow("a number") << QByteArray("4") << 4;
    QTest::newRow("zero lets the machine decide") << QByteArray("0") << 0;
    QTest::newRow("negative") << QByteArray("-2") << 0;
    QTest::newRow("no number") << QByteArray("all") << 0;
    QTest::newRow("fraction") << QByteArray("2.5") << 0;
    QTest::newRow("absurdly many") << QByteArray("100000") << 0;
}

void TestSettingsStore::jobs()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, jobs);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(loadFromText(dir, "[Initialization]\nJobs=" + stored + '\n').jobs, jobs);
    // A file of the first release, without the key, lets the machine decide.
    QCOMPARE(loadFromText(dir, "[Initialization]\nBitRate=3\n").jobs, 0);
}

// True, yes and 1 count as set, whatever the case of the letters. Anything else, such as "on" or
// an empty value, reads as not set.
void TestSettingsStore::checkBoxes_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("checked");

    QTest::newRow("True") << QByteArray("True") << true;
    QTest::newRow("False") << QByteArray("False") << false;
    QTest::newRow("capitals") << QByteArray("TRUE") << true;
    QTest::newRow("small letters") << QByteArray("true") << true;
    QTest::newRow("false in small letters") << QByteArray("false") << false;
    QTest::newRow("digit one") << QByteArray("1") << true;
    QTest::newRow("digit zero") << QByteArray("0") << false;
    QTest::newRow("yes") << QByteArray("Yes") << true;
    QTest::newRow("no") << QByteArray("NO") << false;
    QTest::newRow("another word") << QByteArray("on") << false;
    QTest::newRow("present but empty") << QByteArray("") << false;
}

// Both keys are set by default, so a result of false shows that the stored word was used and not
// the default.
void TestSettingsStore::checkBoxes()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, checked);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StoredSetup setup = loadFromText(dir, "[Initialization]\nUseTranslationFile=" + stored
                                                    + "\nCountWaves=" + stored + '\n');
    QCOMPARE(setup.useTranslationFile, checked);
    QCOMPARE(setup.countWaves, checked);
}

// How values in a file edited by hand read; every text key is read the same way.
void TestSettingsStore::handWrittenText_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("text");

    // An empty value is a value: it clears the text and does not bring the default back.
    QTest::newRow("present but empty") << QByteArray("") << QString();
    QTest::newRow("missing start directory kept as stored")
        << QByteArray("/no/such/directory") << u"/no/such/directory"_s;
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9") << u"café"_s;
    // Blanks and tabs go at both ends only; the one between a and b stays.
    QTest::newRow("blanks around the value") << QByteArray(" \t a b \t ") << u"a b"_s;

    // Taken as written, whatever INI readers elsewhere make of the punctuation.
    QTest::newRow("double quotes")
        << QByteArray(R"(lame -h -b %k "%w" "%m")") << uR"(lame -h -b %k "%w" "%m")"_s;
    QTest::newRow("comma") << QByteArray("songs,live.txt") << u"songs,live.txt"_s;
    QTest::newRow("comma and blank") << QByteArray("songs, live.txt") << u"songs, live.txt"_s;
    QTest::newRow("equals signs and comma")
        << QByteArray("-af volume=0.5,aresample=44100") << u"-af volume=0.5,aresample=44100"_s;
    QTest::newRow("semicolon") << QByteArray("--tt a;b") << u"--tt a;b"_s;
    QTest::newRow("hash") << QByteArray("take #2") << u"take #2"_s;
    QTest::newRow("backslash before a letter") << QByteArray(R"(a\b)") << uR"(a\b)"_s;
    QTest::newRow("backslash at the end") << QByteArray(R"(a\)") << uR"(a\)"_s;
    // The quotes here are partly escaped and partly bare. The bare ones show that the line is not
    // in the earlier escaped form, so it is taken as written and keeps its backslash.
    QTest::newRow("escaped quote beside a bare one")
        << QByteArray(R"(--tt \"x" "%w")") << uR"(--tt \"x" "%w")"_s;
    // Starting and ending with a quote is not enough for the quoted form: the bare quotes in
    // between mean that the outer ones belong to the text.
    QTest::newRow("quotes at both ends, bare quotes between")
        << QByteArray(R"("lame" "%w")") << uR"("lame" "%w")"_s;
    // A single at sign in front is plain text, while a doubled one, in the last row, loses one of
    // the two.
    QTest::newRow("leading at") << QByteArray("@home") << u"@home"_s;

    // The escaped form, for what a line cannot hold.
    QTest::newRow("quoted blanks") << QByteArray(R"("  padded  ")") << u"  padded  "_s;
    // The raw string holds backslashes and letters, which only the quoted form turns into a line
    // break, a carriage return and a tab. Without the outer quotes a backslash before a letter
    // stays as it is, as in the row with a\b above.
    QTest::newRow("quoted line break") << QByteArray(R"("a\nb\r\tc")") << u"a\nb\r\tc"_s;
    QTest::newRow("quoted quote and backslash")
        << QByteArray(R"("say \"hi\" \\ ")") << uR"(say "hi" \ )"_s;

    // What the earlier releases wrote.
    QTest::newRow("earlier escaped quotes")
        << QByteArray(R"(lame -h -b %k \"%w\" \"%m\")") << uR"(lame -h -b %k "%w" "%m")"_s;
    // With every quote escaped, the value counts as the earlier form, and the doubled backslash is
    // reduced along with the quotes.
    QTest::newRow("earlier escaped backslash")
        << QByteArray(R"(C:\\Music \"x\")") << uR"(C:\Music "x")"_s;
    QTest::newRow("earlier quoted comma") << QByteArray(R"("a,b")") << u"a,b"_s;
    QTest::newRow("earlier doubled at") << QByteArray("@@home") << u"@home"_s;
}

// Writes the same bytes under five text keys of one file, so a single load shows that they are all
// read alike.
void TestSettingsStore::handWrittenText()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, text);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray contents = "[Initialization]\n";
    // The parentheses around '=' + stored make a QByteArray first. Without them, key + '=' would
    // add a number to a pointer instead of joining text.
    for (const char *key : {"StartDirectory", "TranslationFilename", "WaveFilePrefix",
                            "WaveFileSuffix", "EncoderString"})
        contents += key + ('=' + stored) + '\n';

    const StoredSetup setup = loadFromText(dir, contents);
    QCOMPARE(setup.startDirectory, text);
    QCOMPARE(setup.translationFilename, text);
    QCOMPARE(setup.waveFilePrefix, text);
    QCOMPARE(setup.waveFileSuffix, text);
    QCOMPARE(setup.encoderString, text);
}

// The parts of a hand-written file around the values.
void TestSettingsStore::fileLayout_data()
{
    QTest::addColumn<QByteArray>("contents");

    QTest::newRow("blanks around the key and the equals sign")
        << QByteArray("[Initialization]\n  EncoderString \t= x y\n");
    QTest::newRow("CR LF line ends") << QByteArray("[Initialization]\r\nEncoderString=x y\r\n");
    QTest::newRow("no line end at the end") << QByteArray("[Initialization]\nEncoderString=x y");
    // The three bytes of the UTF-8 mark stand directly before the first bracket, so they have to
    // be skipped for the section line to be recognised.
    QTest::newRow("byte-order mark")
        << QByteArray("\xef\xbb\xbf[Initialization]\nEncoderString=x y\n");
    QTest::newRow("comments and blank lines") << QByteArray(
        "; mine\n\n# also mine\n[Initialization]\n  ; indented\n\nEncoderString=x y\n");
    // Only the key inside [Initialization] counts; the same key before any section, in an earlier
    // section or in a later one has to be ignored.
    QTest::newRow("other sections")
        << QByteArray("EncoderString=no\n[Other]\nEncoderString=no\n[Initialization]\n"
                      "EncoderString=x y\n[Later]\nEncoderString=no\n");
    QTest::newRow("blanks inside the brackets")
        << QByteArray("[ Initialization ]\nEncoderString=x y\n");
}

void TestSettingsStore::fileLayout()
{
    QFETCH(QByteArray, contents);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The text differs from the default encoder template, so a line that was overlooked cannot
    // pass as read.
    QCOMPARE(loadFromText(dir, contents).encoderString, u"x y"_s);
}

// Each text is either special to INI files or to QSettings, or would change under the reading
// rules if it were written bare.
void TestSettingsStore::awkwardTextRoundTrips_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("comma") << u"a,b, c"_s;
    QTest::newRow("quotes") << u"lame \"%w\" \"%m\""_s;
    QTest::newRow("lone quote") << u"it\"s"_s;
    QTest::newRow("backslashes") << u"C:\\Music\\ \\\\server\\x\\"_s;
    // %7E must not be decoded into a tilde, nor %% reduced to one sign.
    QTest::newRow("percent signs") << u"%w %% %1 %7E"_s;
    QTest::newRow("blanks around") << u"  padded  "_s;
    QTest::newRow("only blanks") << u"   "_s;
    QTest::newRow("leading at") << u"@home"_s;
    // QSettings writes values that are not plain strings in this form, so the text has to be kept
    // from being decoded into some other type. The next two rows are of the same kind.
    QTest::newRow("looks like a variant") << u"@Variant(AAAACgAAAAA=)"_s;
    QTest::newRow("looks like a byte array") << u"@ByteArray(abc)"_s;
    QTest::newRow("looks like invalid") << u"@Invalid()"_s;
    QTest::newRow("INI punctuation") << u"a;b=c [d] #e"_s;
    QTest::newRow("non-ASCII") << u"äöü €"_s;
    QTest::newRow("tab and line break") << u"a\tb\nc"_s;
    QTest::newRow("carriage return") << u"a\rb"_s;
    QTest::newRow("blank then a tab at the end") << u"a \t"_s;
    QTest::newRow("looks quoted") << u"\"x\""_s;
    QTest::newRow("looks escaped the earlier way") << uR"(echo \"%w\" C:\\)"_s;
    // Written bare, this would lose one at sign on loading.
    QTest::newRow("doubled at") << u"@@home"_s;
    // The mark is dropped at the start of a file but has to be kept at the start of a value.
    QTest::newRow("leading byte-order mark") << u"\uFEFFlame"_s;
}

void TestSettingsStore::awkwardTextRoundTrips()
{
    QFETCH(QString, text);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StoredSetup written = awkwardSetup();
    written.startDirectory = text;
    written.translationFilename = text;
    written.waveFilePrefix = text;
    written.waveFileSuffix = text;
    written.encoderString = text;
    written.albumCommand = text;

    const std::unique_ptr<QSettings> reread = saveAndReopen(dir, written);
    QVERIFY(reread);
    // Comparing the whole setup also catches a value that spills over into another key, as an
    // unescaped line break could.
    QCOMPARE(SettingsStore(*reread).load(), written);
}

// Looks at the stored values through QSettings instead of the store, so a wrong form cannot be
// hidden by a load that undoes it.
void TestSettingsStore::saveWritesStoredForms()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StoredSetup written = awkwardSetup();
    // With this one set and useTranslationFile cleared, both True and False appear in the file.
    written.countWaves = true;

    const std::unique_ptr<QSettings> reread = saveAndReopen(dir, written);
    QVERIFY(reread);
    QCOMPARE(SettingsStore(*reread).load(), written);

    reread->beginGroup(u"Initialization"_s);
    // One key for each field of the setup and none besides; a new setting has to raise this
    // number.
    QCOMPARE(reread->childKeys().size(), 14);
    QCOMPARE(reread->value(u"ReplayGain"_s), QVariant(u"track"_s));
    QCOMPARE(reread->value(u"BitRate"_s), QVariant(u"10"_s));
    QCOMPARE(reread->value(u"UseTranslationFile"_s), QVariant(u"False"_s));
    QCOMPARE(reread->value(u"CountWaves"_s), QVariant(u"True"_s));
    QCOMPARE(reread->value(u"Jobs"_s), QVariant(u"6"_s));
    QCOMPARE(reread->value(u"SkipEncoded"_s), QVariant(u"True"_s));
    QCOMPARE(reread->value(u"WriteTags"_s), QVariant(u"False"_s));
    QCOMPARE(reread->value(u"OutputDirectory"_s), QVariant(u"/srv/mp3 library"_s));
    QCOMPARE(reread->value(u"AlbumCommand"_s),
             QVariant(uR"(sh -c 'printf "%s\n" "$@" > "$0/list.m3u"' %o %F)"_s));
}

// What a save writes is what a person reads and edits: values as they are, quoted only where a
// line could not hold them or would read back as something else.
void TestSettingsStore::writtenLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("double quotes")
        << uR"(lame -h -b %k "%w" "%m")"_s << QByteArray(R"(lame -h -b %k "%w" "%m")");
    QTest::newRow("punctuation") << uR"(a,b;c=d\e #f @g)"_s << QByteArray(R"(a,b;c=d\e #f @g)");
    QTest::newRow("UTF-8") << u"café"_s << QByteArray("caf\xc3\xa9");
    // The blanks at the ends force the quoted form, and inside it the quote and the backslash each
    // get a backslash in front. In the punctuation row above, which needs no quotes, the backslash
    // stays single.
    QTest::newRow("blanks at the ends") << uR"( a"b\ )"_s << QByteArray(R"(" a\"b\\ ")");
    QTest::newRow("line breaks") << u"a\nb\rc"_s << QByteArray(R"("a\nb\rc")");
    QTest::newRow("looks quoted") << uR"("x")"_s << QByteArray(R"("\"x\"")");
    // Each backslash followed by a quote becomes three backslashes and a quote: two for the
    // backslash, one to escape the quote.
    QTest::newRow("looks escaped the earlier way")
        << uR"(echo \"%w\")"_s << QByteArray(R"("echo \\\"%w\\\"")");
}

void TestSettingsStore::writtenLines()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, line);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StoredSetup written = awkwardSetup();
    written.encoderString = text;
    QVERIFY(saveAndReopen(dir, written));
    const QByteArray contents = readFile(dir.filePath(u"Cantorel.ini"_s));
    // Splitting into lines makes the match cover the whole line, so an extra quote, blank or
    // carriage return at its end would fail the test. On failure the full file is printed.
    QVERIFY2(contents.split('\n').contains("EncoderString=" + line), contents.constData());
}

void TestSettingsStore::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("readOnlyDirectory");

    // A name of the longest length the file system allows leaves no room for the temporary file
    // that is written beside it and renamed over it; this fails for root too.
    QTest::newRow("no room for the temporary file") << QString(255 - 4, u'c') + u".ini"_s << false;
    QTest::newRow("config directory cannot be created") << u"plain-file/Cantorel.ini"_s << false;
    QTest::newRow("read-only config directory") << u"locked/Cantorel.ini"_s << true;
}

// A save that fails has to report it and leave the old bytes in place, or no file at all where
// there was none.
void TestSettingsStore::failedSaveKeepsOldFile()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, readOnlyDirectory);

    // Permissions do not stop root, so the save would succeed and the row would fail for the wrong
    // reason.
    if (readOnlyDirectory && geteuid() == 0)
        QSKIP("root writes into read-only directories");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(u"plain-file"_s), "not a directory\n");
    QVERIFY(QDir(dir.path()).mkdir(u"locked"_s));

    const QString path = dir.filePath(relativePath);
    // In the file the quotes are in the earlier escaped form. A rewrite would change them, so the
    // byte comparison shows that the file was not touched, while loading still gives old "%w".
    const QByteArray old = "[Initialization]\nEncoderString=old \\\"%w\\\"\nBitRate=3\n";
    // False only for the path below plain-file, which is no directory. The old file has to be
    // written before the directory is locked further down.
    const bool hadFile = QFileInfo(path).dir().exists();
    if (hadFile)
        writeFile(path, old);

    const QString locked = dir.filePath(u"locked"_s);
    const auto unlock = [&] {
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // A failing check returns early, and a locked directory could not be emptied by QTemporaryDir.
    // The guard is declared after dir and so runs before it is removed; running unlock twice only
    // sets the same permissions again.
    const auto unlockOnFailure = qScopeGuard(unlock);
    if (readOnlyDirectory)
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));

    // The QSettings is destroyed within this statement, so anything it might still write on its
    // way out has happened before the file is compared.
    QVERIFY(!SettingsStore(*SettingsStore::openSettingsFile(path)).save(awkwardSetup()));
    unlock(); // the fresh copy is made beside the file

    if (hadFile) {
        QCOMPARE(readFile(path), old);
        const std::unique_ptr<QSettings> reread = reopenFresh(path);
        QVERIFY(reread);
        QCOMPARE(SettingsStore(*reread).load().encoderString, u"old \"%w\""_s);
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
}

// The window keeps one store open for its lifetime; a save that failed once must not make every
// later one report a failure.
void TestSettingsStore::saveSucceedsOnceTheCauseIsGone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A plain file has the name of the directory that the settings file needs, so the first save
    // cannot create that directory. Once the file is removed, the second save has to create it.
    const QString blocker = dir.filePath(u"Cantorel"_s);
    writeFile(blocker, "not a directory\n");
    const QString path = dir.filePath(u"Cantorel/Cantorel.ini"_s);

    const std::unique_ptr<QSettings> settings = SettingsStore::openSettingsFile(path);
    SettingsStore store(*settings);
    QVERIFY(!store.save(awkwardSetup()));

    QVERIFY(QFile::remove(blocker));
    StoredSetup second = awkwardSetup();
    // Differs from the index 10 of the failed save, so the checks below can tell which of the two
    // setups was stored.
    second.bitRateIndex = 5;
    QVERIFY(store.save(second));
    QCOMPARE(store.load(), second);

    const std::unique_ptr<QSettings> reread = reopenFresh(path);
    QVERIFY(reread);
    QCOMPARE(SettingsStore(*reread).load(), second);
}

void TestSettingsStore::unreadableFileIsSaidAndKept_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("unreadable");

    // The literal is split because the E would otherwise be read as a further hex digit of \x7f.
    QTest::newRow("binary") << QByteArray("\x7f"
                                          "ELF")
                                   + QByteArray(8, '\0') + "[Initialization]\n"
                            << false << false;
    // In UTF-8, \xe9 starts a sequence of three bytes, which the line end cannot continue.
    QTest::newRow("not UTF-8") << QByteArray("[Initialization]\nEncoderString=caf\xe9\n") << false
                               << false;
    // One bad line makes the whole file count as unreadable: the valid BitRate=3 before it is not
    // used either, since the test expects nothing but defaults.
    QTest::newRow("a line that is no setting")
        << QByteArray("[Initialization]\nBitRate=3\nEncoderString lame\n") << false << false;
    QTest::newRow("directory in its place") << QByteArray() << true << false;
    QTest::newRow("no permission to read")
        << QByteArray("[Initialization]\nBitRate=3\n") << false << true;
}

// The window keeps its store open from the start until the user saves; the file may hold a setup
// worth mending by hand, so nothing overwrites it before then.
void TestSettingsStore::unreadableFileIsSaidAndKept()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, directory);
    QFETCH(bool, unreadable);

    if (unreadable && geteuid() == 0)
        QSKIP("root reads files without read permission");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An empty file gives the defaults to compare with. It has another name than the file under
    // test, so the two do not share what QSettings remembers.
    const StoredSetup defaults = loadFromText(dir, QByteArray());
    const QString path = dir.filePath(u"unreadable.ini"_s);
    if (directory) {
        QVERIFY(QDir(dir.path()).mkdir(u"unreadable.ini"_s));
    } else {
        writeFile(path, contents);
        if (unreadable)
            QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
    }

    const std::unique_ptr<QSettings> settings = SettingsStore::openSettingsFile(path);
    SettingsStore store(*settings);
    // Only the directory row names a cause; for the others the message goes straight on to the
    // defaults.
    const QString why = directory ? u"it is a directory, not a file; "_s : QString();
    QCOMPARE(store.readFailureText(),
             u"Cannot read settings from %1: %2using defaults."_s.arg(path, why));
    QCOMPARE(store.load(), defaults);
    // sync() writes pending changes, so the bytes below stay the same only if opening and loading
    // have left none.
    settings->sync(); // as QSettings does now and then, and when it goes
    if (directory) {
        QVERIFY(QFileInfo(path).isDir());
    } else {
        // Gives back the right to read, without which the row with no read permission could not
        // compare the bytes.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(readFile(path), contents);
    }

    // A save replaces what could not be read, where a file can take its place.
    QCOMPARE(store.save(awkwardSetup()), !directory);
    if (!directory) {
        const std::unique_ptr<QSettings> reread = reopenFresh(path);
        QVERIFY(reread);
        QCOMPARE(SettingsStore(*reread).load(), awkwardSetup());
    }
}

void TestSettingsStore::noFileInItsPlaceHoldsNothingUp_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");

    QTest::newRow("FIFO") << u"fifo"_s << u"a FIFO"_s;
    // The message describes what the link leads to, not the link.
    QTest::newRow("link to a FIFO") << u"link to fifo"_s << u"a FIFO"_s;
    QTest::newRow("device") << u"device"_s << u"a device"_s;
    QTest::newRow("directory") << u"directory"_s << u"a directory"_s;
}

// A FIFO without a writer in the file's place would hold up the start at its open, and a device
// is no setup: each is said, the defaults are used, and nothing replaces it until it has gone.
void TestSettingsStore::noFileInItsPlaceHoldsNothingUp()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StoredSetup defaults = loadFromText(dir, QByteArray());
    const QString path = dir.filePath(u"special.ini"_s);
    const QByteArray nativePath = QFile::encodeName(path);
    // Exists only in the row with the link. In the others, opening it as a writer fails and is
    // skipped.
    const QByteArray fifo = QFile::encodeName(dir.filePath(u"fifo"_s));
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(nativePath.constData(), 0600), 0);
    else if (kind == u"link to fifo")
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0
                && ::symlink("fifo", nativePath.constData()) == 0);
    else if (kind == u"device")
        QCOMPARE(::symlink("/dev/null", nativePath.constData()), 0);
    else
        QVERIFY(QDir(dir.path()).mkdir(u"special.ini"_s));
    // Should an open wait for a writer, one comes after a while, so that the test fails rather
    // than hangs.
    std::promise<void> done;
    // Returns false if the test reports done within five seconds. Otherwise it opens the writing
    // end of the FIFO, which releases a reader stuck in its open, and returns true.
    std::future<bool> heldUp = std::async(std::launch::async, [&] {
        if (done.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready)
            return false;
        for (const QByteArray &end : {nativePath, fifo}) {
            // With O_NONBLOCK, opening a FIFO that has no reader fails at once, so this thread
            // cannot get stuck itself.
            const int writer = ::open(end.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
        return true;
    });
    // When a check fails early, this guard runs before heldUp is destroyed. That destructor waits
    // for the thread, so without the signal it would take the full five seconds. The promise is
    // declared first because the thread uses it until it ends.
    auto finish = qScopeGuard([&] { done.set_value(); });

    const std::unique_ptr<QSettings> settings = SettingsStore::openSettingsFile(path);
    SettingsStore store(*settings);
    QCOMPARE(
        store.readFailureText(),
        u"Cannot read settings from %1: it is %2, not a file; using defaults."_s.arg(path, said));
    QCOMPARE(store.load(), defaults);
    settings->sync(); // as QSettings does now and then, and when it goes
    // Here a save is refused as long as the FIFO, device, link or directory is in place, unlike
    // one over an unreadable plain file.
    QVERIFY(!store.save(awkwardSetup()));
    struct stat status;
    // lstat looks at the link itself. A save that renamed a new file over it would leave a regular
    // file, and the next check would fail in both rows that use a link.
    QCOMPARE(::lstat(nativePath.constData(), &status), 0);
    QCOMPARE(S_ISLNK(status.st_mode), kind.startsWith(u"link") || kind == u"device");

    // Once it has gone, the setup can be saved where it was.
    QVERIFY(kind == u"directory" ? QDir(path).removeRecursively() : QFile::remove(path));
    QVERIFY(store.save(awkwardSetup()));
    QCOMPARE(store.load(), awkwardSetup());
    const std::unique_ptr<QSettings> reread = reopenFresh(path);
    QVERIFY(reread);
    QCOMPARE(SettingsStore(*reread).load(), awkwardSetup());

    // A promise can be set only once and a second set_value() throws, so the guard is dismissed
    // before the value is set by hand.
    finish.dismiss();
    done.set_value();
    // get() waits for the thread to end. It gives true if five seconds passed before done was set,
    // which is how a blocked open is noticed.
    QVERIFY2(!heldUp.get(), "an open waited for a writer");
}

// Relies on initTestCase having set the variable before the first QSettings of the process was
// made.
void TestSettingsStore::userSettingsLiveInXdgConfigHome()
{
    const std::unique_ptr<QSettings> settings = SettingsStore::openUserSettings();
    QVERIFY(settings);
    const QString expected = m_configHome.filePath(u"Cantorel/Cantorel.ini"_s);
    QCOMPARE(settings->fileName(), expected);
    // Both ways of opening have to use the same format, or the user's file would be read by other
    // rules than those tested above.
    QCOMPARE(settings->format(), SettingsStore::openSettingsFile(expected)->format());

    // Opening creates nothing; the file and its directory appear with the first save.
    QVERIFY(!QFileInfo::exists(expected));
    QVERIFY(SettingsStore(*settings).save(awkwardSetup()));
    QVERIFY(QFileInfo(expected).isFile());

    const std::unique_ptr<QSettings> reread = reopenFresh(expected);
    QVERIFY(reread);
    QCOMPARE(SettingsStore(*reread).load(), awkwardSetup());
}

// The guiless main creates only a QCoreApplication, so the tests run without a display. The
// include after it brings in the meta-object code, needed because the Q_OBJECT class is defined in
// a source file and not in a header.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
