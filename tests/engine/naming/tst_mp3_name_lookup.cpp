/*
 * Checks how a wave file's name becomes an MP3 name with the help of a text list. The number
 * between a given prefix and suffix picks a line of the list, and that line, cleaned up, becomes
 * the name; when that yields nothing, the default name handed in comes back unchanged. The
 * table-driven tests vary one side at a time: the wave's name, the text of the line, the list's
 * encoding and line endings, or what sits at the list's path. Names and paths are compared as
 * bytes, since a file name need not be valid UTF-8. init() gives each run a new directory, so the
 * tests share no files.
 */
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/naming/mp3_names.h"
#include "engine/naming/track_list.h"
#include "tests/helpers/test_files.h"

using namespace Qt::StringLiterals;

namespace {

// With mark set the bytes begin with the encoding's byte order mark. Without it only the text is
// encoded, and the lookup has to recognise the encoding from the bytes alone.
QByteArray encoded(QStringConverter::Encoding encoding, const QString &text, bool mark = true)
{
    QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom
                                          : QStringConverter::Flag::Default);
    return encoder(text);
}

} // namespace

class TestMp3NameLookup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void waveName_data();
    void waveName();
    void lineContent_data();
    void lineContent();
    void listFormat_data();
    void listFormat();
    void noUsableList_data();
    void noUsableList();
    void listLinkedByAnotherUser_data();
    void listLinkedByAnotherUser();
    void listInDirectoryNamedWithInvalidUtf8();
    void defaultName_data();
    void defaultName();

private:
    // Nothing is created here. Each test decides what stands at this path, and the "missing" row
    // relies on it being empty.
    QByteArray listPath() const { return QFile::encodeName(m_dir->filePath(u"songs.txt"_s)); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before every data row, not just once per test function. The assignment
// destroys the previous QTemporaryDir, which removes its tree, so a songs.txt from an earlier row
// cannot answer a later one.
void TestMp3NameLookup::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestMp3NameLookup::waveName_data()
{
    QTest::addColumn<QByteArray>("waveName");
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QByteArray>("suffix");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray track = "track";
    const QByteArray title = "Some Title.mp3";
    QTest::newRow("zero padded") << QByteArray("track05.wav") << track << QByteArray() << title;
    QTest::newRow("upper case") << QByteArray("TRACK05.WAV") << track << QByteArray() << title;
    QTest::newRow("no padding") << QByteArray("track5.wav") << track << QByteArray() << title;
    QTest::newRow("blank before the number")
        << QByteArray("track 5.wav") << track << QByteArray() << title;
    // With an empty suffix, whatever follows the number is ignored: "05b" still reads as 5.
    QTest::newRow("text after the number")
        << QByteArray("track05b.wav") << track << QByteArray() << title;
    // The number is read as a floating-point value, so 0.5e1 is 5 and picks the fifth line.
    QTest::newRow("exponent") << QByteArray("track0.5e1.wav") << track << QByteArray() << title;
    QTest::newRow("empty prefix") << QByteArray("05.wav") << QByteArray() << QByteArray() << title;
    QTest::newRow("prefix ignores case")
        << QByteArray("Track05.wav") << QByteArray("TRACK") << QByteArray() << title;
    QTest::newRow("fraction reads its whole line and drops its own marker")
        << QByteArray("track2.5.wav") << track << QByteArray() << QByteArray("Half.mp3");
    // An extension at the end of the suffix is dropped before matching, and case does not count.
    // "_live.wav" therefore matches the end of "Track07_live", leaving 07.
    QTest::newRow("suffix with extension") << QByteArray("Track07_live.WAV") << track
                                           << QByteArray("_live.wav") << QByteArray("Seven.mp3");
    // A suffix that is nothing but the extension, with or without its dot, must act like no
    // suffix. Taken literally, it would not be found after "track05" and the title would be lost.
    for (const char *empty : {"wav", "WAV", ".wav", ".WaV"})
        QTest::addRow("suffix %s is empty", empty)
            << QByteArray("track05.wav") << track << QByteArray(empty) << title;

    // The literals are split because a hex escape takes in every hex digit that follows, so the
    // digits 05 would become part of the escape. ASCII letters match in either case here, while
    // the bytes outside ASCII are the same on both sides.
    QTest::newRow("prefix and suffix that are not UTF-8")
        << QByteArray("tr\xe4"
                      "05\xfc.wav")
        << QByteArray("TR\xe4") << QByteArray("\xfc") << title;
    // From this row on no line is found, and the expected value is the wave's own name with the
    // new extension. Lines count from 1, so 0 picks none.
    QTest::newRow("zero") << QByteArray("track00.wav") << track << QByteArray()
                          << QByteArray("track00.mp3");
    QTest::newRow("above 99") << QByteArray("track100.wav") << track << QByteArray()
                              << QByteArray("track100.mp3");
    QTest::newRow("negative") << QByteArray("track-5.wav") << track << QByteArray()
                              << QByteArray("track-5.mp3");
    QTest::newRow("no number") << QByteArray("track.wav") << track << QByteArray()
                               << QByteArray("track.mp3");
    // The number has to follow the prefix directly, apart from blanks; the b in between stops the
    // reading.
    QTest::newRow("letter before the number")
        << QByteArray("trackb5.wav") << track << QByteArray() << QByteArray("trackb5.mp3");
    QTest::newRow("other prefix") << QByteArray("song05.wav") << track << QByteArray()
                                  << QByteArray("song05.mp3");
    QTest::newRow("suffix missing")
        << QByteArray("track05.wav") << track << QByteArray("_live") << QByteArray("track05.mp3");
    // Prefix and suffix both match, but they leave an empty text, which is no number.
    QTest::newRow("nothing between prefix and suffix")
        << QByteArray("track_live.wav") << track << QByteArray("_live")
        << QByteArray("track_live.mp3");
    QTest::newRow("other bytes that decode alike") << QByteArray("tr\xf6"
                                                                 "05.wav")
                                                   << QByteArray("tr\xe4") << QByteArray()
                                                   << QByteArray("tr\xf6"
                                                                 "05.mp3");
    // A double ends near 1.8e308, so 1e999 overflows. It has to count as no number instead of
    // being turned into a line index.
    QTest::newRow("too large for a double")
        << QByteArray("track1e999.wav") << track << QByteArray() << QByteArray("track1e999.mp3");
}

void TestMp3NameLookup::waveName()
{
    QFETCH(QByteArray, waveName);
    QFETCH(QByteArray, prefix);
    QFETCH(QByteArray, suffix);
    QFETCH(QByteArray, expected);

    QVERIFY(writeFile(listPath(), "1. One\n2.5. Half\n3. Three\n4. Four\n5. Some Title\n"
                                  "6. Six\n7. Seven\n"));
    // The first argument is the fallback. For track00.wav it is track00.mp3, which is what the
    // rows without a match expect back.
    QCOMPARE(LookupMp3Name(defaultMp3Name(waveName), listPath(), waveName, prefix, suffix),
             expected);
}

// Each line is placed fifth in the list and looked up for track05.wav, so the marker to drop is
// "5.".
void TestMp3NameLookup::lineContent_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("marker dropped") << QByteArray("5. Some Title") << QByteArray("Some Title.mp3");
    QTest::newRow("blanks around and after the marker")
        << QByteArray("   5.   Some Title   ") << QByteArray("Some Title.mp3");
    QTest::newRow("marker without blank") << QByteArray("5.Title") << QByteArray("Title.mp3");
    // The marker is the number's plain form, "5.", although the wave's name writes it as 05. A
    // line starting with "05." keeps its text whole.
    QTest::newRow("leading zero is no marker")
        << QByteArray("05. Some Title") << QByteArray("05. Some Title.mp3");
    // Only the leading "5." is taken off, with no check of what follows, so "5.5 Some Title"
    // leaves "5 Some Title".
    QTest::newRow("marker of 5 inside 5.5")
        << QByteArray("5.5 Some Title") << QByteArray("5 Some Title.mp3");
    QTest::newRow("no marker") << QByteArray("Some Title") << QByteArray("Some Title.mp3");
    // An extension already there is recognised in any case and kept, so no second one is added.
    QTest::newRow("extension kept in its case")
        << QByteArray("Some Title.MP3") << QByteArray("Some Title.MP3");
    QTest::newRow("characters a file name cannot hold")
        << QByteArray("AC/DC: Live?") << QByteArray("AC_DC_ Live_.mp3");
    // A raw string, as the text holds a backslash and a double quote. Nine forbidden characters
    // stand between ten letters, and each becomes one underscore.
    QTest::newRow("all nine replaced")
        << QByteArray(R"(a/b\c:d*e?f<g>h|i"j)") << QByteArray("a_b_c_d_e_f_g_h_i_j.mp3");
    // Only blanks are trimmed at the ends. Tabs survive, even the one right before the added
    // extension.
    QTest::newRow("tabs stay") << QByteArray("\tSome\tTitle\t")
                               << QByteArray("\tSome\tTitle\t.mp3");
    QTest::newRow("non-ASCII title") << QByteArray("5. Caf\xc3\xa9 \xc3\x9cn\xc3\xb6")
                                     << QByteArray("Caf\xc3\xa9 \xc3\x9cn\xc3\xb6.mp3");
    // The rows from here on leave no title once blanks, marker and extension are gone. The
    // fallback must come back, not a file called just ".mp3".
    QTest::newRow("empty line") << QByteArray() << QByteArray("track05.mp3");
    QTest::newRow("blanks only") << QByteArray("    ") << QByteArray("track05.mp3");
    QTest::newRow("marker only") << QByteArray("5.") << QByteArray("track05.mp3");
    QTest::newRow("marker and blanks only") << QByteArray("  5.  ") << QByteArray("track05.mp3");
    QTest::newRow("extension only") << QByteArray("5. .MP3") << QByteArray("track05.mp3");
}

void TestMp3NameLookup::lineContent()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);

    // Four lines go before the tested one to make it the fifth. A row must not contain a line
    // ending itself, or the count would shift.
    QVERIFY(writeFile(listPath(), "1. One\n2. Two\n3. Three\n4. Four\n" + line + "\n6. Six\n"));
    QCOMPARE(LookupMp3Name("track05.mp3", listPath(), "track05.wav", "track", QByteArray()),
             expected);
}

// These rows vary the bytes of the whole list. The line found must not depend on the kind of line
// ending, and the result is UTF-8 whatever the list's encoding.
void TestMp3NameLookup::listFormat_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("waveName");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray five = "track05.wav";
    QTest::newRow("LF") << QByteArray("1. One\n2. Two\n3. Three\n4. Four\n5. Five\n6. Six\n")
                        << five << QByteArray("Five.mp3");
    QTest::newRow("CR LF") << QByteArray(
        "1. One\r\n2. Two\r\n3. Three\r\n4. Four\r\n5. Five\r\n6. Six\r\n")
                           << five << QByteArray("Five.mp3");
    QTest::newRow("CR") << QByteArray("1. One\r2. Two\r3. Three\r4. Four\r5. Five\r6. Six\r")
                        << five << QByteArray("Five.mp3");
    // CR LF has to count as one ending. Counted as two, it would add an empty line after "1", and
    // the fifth line would be "4" instead of "5. Five".
    QTest::newRow("mixed endings")
        << QByteArray("1\r\n2\r3\n4\r\n5. Five\r\n") << five << QByteArray("Five.mp3");
    QTest::newRow("empty lines count")
        << QByteArray("\n\r\n\r\n\r5. Five") << five << QByteArray("Five.mp3");
    QTest::newRow("last line without ending")
        << QByteArray("1\n2\n3\n4\n5. Five") << five << QByteArray("Five.mp3");
    QTest::newRow("four lines") << QByteArray("1\n2\n3\n4\n") << five << QByteArray("track05.mp3");
    QTest::newRow("empty list") << QByteArray() << QByteArray("track01.wav")
                                << QByteArray("track01.mp3");
    // The mark has to go before the line is read; left in place it would stand before "1." and
    // hide the marker. The literal is split so that the digit 1 stays out of the escape.
    QTest::newRow("UTF-8 with mark") << QByteArray("\xef\xbb\xbf"
                                                   "1. Caf\xc3\xa9\r\n2. Two\r\n")
                                     << QByteArray("track01.wav") << QByteArray("Caf\xc3\xa9.mp3");
    QTest::newRow("UTF-8 without mark")
        << QByteArray("1. Caf\xc3\xa9\n") << QByteArray("track01.wav")
        << QByteArray("Caf\xc3\xa9.mp3");
    QTest::newRow("UTF-16 LE with mark")
        << encoded(QStringConverter::Utf16LE, u"1. Caf\u00e9\r\n2. \u00dcn\u00f6\r\n3. x"_s)
        << QByteArray("track02.wav") << QByteArray("\xc3\x9cn\xc3\xb6.mp3");
    QTest::newRow("UTF-16 BE with mark")
        << encoded(QStringConverter::Utf16BE, u"1. Caf\u00e9\n2. \u00dcn\u00f6\n"_s)
        << QByteArray("track01.wav") << QByteArray("Caf\xc3\xa9.mp3");
    // Not every character here has a zero high byte: U+65E5 is stored as E5 65. Recognising the
    // encoding must not require a zero in each pair.
    QTest::newRow("UTF-16 LE without mark")
        << encoded(QStringConverter::Utf16LE, u"1. Intro\r\n2. Caf\u00e9 \u65e5\r\n"_s, false)
        << QByteArray("track02.wav") << QByteArray("Caf\xc3\xa9 \xe6\x97\xa5.mp3");
    QTest::newRow("UTF-16 BE without mark")
        << encoded(QStringConverter::Utf16BE, u"1. Intro\n2. Outro\n"_s, false)
        << QByteArray("track01.wav") << QByteArray("Intro.mp3");
    // The UTF-32 LE mark, FF FE 00 00, begins with the UTF-16 LE mark FF FE. The longer one has to
    // be tried first, or this list would be read as UTF-16.
    QTest::newRow("UTF-32 LE with mark")
        << encoded(QStringConverter::Utf32LE, u"1. One\r2. \u00dcn\u00f6\r"_s)
        << QByteArray("track02.wav") << QByteArray("\xc3\x9cn\xc3\xb6.mp3");
    // These bytes are not valid UTF-8, so the text is read as Windows-1252. Bytes 80 to 9F are
    // included because Latin-1 has control characters there instead of the euro sign and curly
    // quotes.
    QTest::newRow("Windows-1252")
        << QByteArray("1. Caf\xe9 \x80 \x93q\x94 \x9f\r\n") << QByteArray("track01.wav")
        << QByteArray("Caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d \xc5\xb8.mp3");
    QTest::newRow("Windows-1252 in a line before")
        << QByteArray("1. Caf\xe9\n2. D\xe9j\xe0 vu\n") << QByteArray("track02.wav")
        << QByteArray("D\xc3\xa9j\xc3\xa0 vu.mp3");
    QTest::newRow("lines after the title do not change its decoding")
        << QByteArray("1. Caf\xc3\xa9\n2. Caf\xe9\n") << QByteArray("track01.wav")
        << QByteArray("Caf\xc3\xa9.mp3");
}

void TestMp3NameLookup::listFormat()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, waveName);
    QFETCH(QByteArray, expected);

    QVERIFY(writeFile(listPath(), content));
    QCOMPARE(LookupMp3Name(defaultMp3Name(waveName), listPath(), waveName, "track", QByteArray()),
             expected);
}

void TestMp3NameLookup::noUsableList_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("missing") << u"missing"_s;
    QTest::newRow("directory") << u"directory"_s;
    QTest::newRow("FIFO") << u"fifo"_s;
    QTest::newRow("dangling link") << u"link"_s;
}

void TestMp3NameLookup::noUsableList()
{
    QFETCH(QString, kind);

    const QByteArray path = listPath();
    // "missing" matches none of the branches, so nothing is created for it. In every row the
    // lookup has to fall back to the default name.
    if (kind == u"directory")
        QVERIFY(::mkdir(path.constData(), 0755) == 0);
    else if (kind == u"fifo")
        QVERIFY(::mkfifo(path.constData(), 0644) == 0);
    else if (kind == u"link")
        QVERIFY(::symlink("nowhere.txt", path.constData()) == 0);
    // A FIFO without a writer must not hold the lookup up.
    QCOMPARE(LookupMp3Name("track05.mp3", path, "track05.wav", "track", QByteArray()),
             QByteArray("track05.mp3"));
}

// A link is followed when it belongs to the user running the lookup or to the owner of the
// directory it stands in. The rows cover both allowed cases and a stranger's link in each kind of
// directory.
void TestMp3NameLookup::listLinkedByAnotherUser_data()
{
    QTest::addColumn<uid_t>("directoryOwner");
    QTest::addColumn<uid_t>("linkOwner");
    QTest::addColumn<QByteArray>("mp3Name");

    const uid_t self = ::geteuid();
    // The two ids only have to differ from each other and from root, the one user the test runs
    // as. Changing an owner by number needs no such account to exist.
    constexpr uid_t other = 65534;
    constexpr uid_t third = 65533;
    // This is what the name becomes if the link is followed: the only line of secret.conf plus the
    // extension.
    const QByteArray read = "password=hunter2.mp3";
    const QByteArray notRead = "track01.mp3";
    QTest::newRow("one's own link is read") << self << self << read;
    QTest::newRow("another user's link is not read") << self << other << notRead;
    QTest::newRow("the directory owner's link is read") << other << other << read;
    QTest::newRow("a third user's link in another's directory is not read")
        << other << third << notRead;
}

// A track list linked to a file its planter may not read would put that file's lines into names
// the planter can list.
void TestMp3NameLookup::listLinkedByAnotherUser()
{
    QFETCH(uid_t, directoryOwner);
    QFETCH(uid_t, linkOwner);
    QFETCH(QByteArray, mp3Name);

    if (::geteuid() != 0)
        QSKIP("making a link another user's needs root");
    const QByteArray root = QFile::encodeName(m_dir->path());
    QVERIFY(writeFile(root + "/secret.conf", "password=hunter2\n"));
    // Root can read the file in spite of this mode, so a row that expects the default name passes
    // only through the check of the link's owner, not through a failed open.
    QCOMPARE(::chmod((root + "/secret.conf").constData(), 0600), 0);
    QCOMPARE(::mkdir((root + "/shared").constData(), 0755), 0);
    // The target is resolved from the link's own directory, so it leads from shared/ up to
    // secret.conf.
    QCOMPARE(::symlink("../secret.conf", (root + "/shared/songs.txt").constData()), 0);
    QCOMPARE(::chown((root + "/shared").constData(), directoryOwner, directoryOwner), 0);
    // lchown changes the link itself; chown would follow it and give secret.conf away instead.
    QCOMPARE(::lchown((root + "/shared/songs.txt").constData(), linkOwner, linkOwner), 0);

    QCOMPARE(LookupMp3Name("track01.mp3", root + "/shared/songs.txt", "track01.wav", "track",
                           QByteArray()),
             mp3Name);
    // The title lookup and the title count below open the list too and must obey the same rule.
    // They give a value exactly in the rows where the name came from the list.
    QCOMPARE(LookupTrackTitle(root + "/shared/", "songs.txt", "track01.wav", "track", QByteArray())
                 .has_value(),
             mp3Name != "track01.mp3");
    QCOMPARE(TrackListTitleCount(root + "/shared/songs.txt").has_value(), mp3Name != "track01.mp3");
}

void TestMp3NameLookup::listInDirectoryNamedWithInvalidUtf8()
{
    // The path is put together from bytes and the directory made with mkdir, because a round trip
    // through QString would not keep the lone byte E9.
    const QByteArray directory = QFile::encodeName(m_dir->path()) + "/caf\xe9";
    QVERIFY(::mkdir(directory.constData(), 0755) == 0);
    QVERIFY(writeFile(directory + "/songs.txt", "1. One\n"));
    QCOMPARE(LookupMp3Name("track01.mp3", directory + "/songs.txt", "track01.wav", "track",
                           QByteArray()),
             QByteArray("One.mp3"));
    // QTemporaryDir cannot remove a name that is not UTF-8.
    QCOMPARE(::unlink((directory + "/songs.txt").constData()), 0);
    QCOMPARE(::rmdir(directory.constData()), 0);
}

// The last four bytes are replaced without looking at them, so case does not matter and
// "a.wav.wav" loses only its second extension.
void TestMp3NameLookup::defaultName_data()
{
    QTest::addColumn<QByteArray>("waveName");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("lower case") << QByteArray("track01.wav") << QByteArray("track01.mp3");
    QTest::newRow("upper case extension") << QByteArray("SONG.WAV") << QByteArray("SONG.mp3");
    QTest::newRow("only the last four replaced")
        << QByteArray("a.wav.wav") << QByteArray("a.wav.mp3");
    QTest::newRow("invalid UTF-8") << QByteArray("caf\xe9.wav") << QByteArray("caf\xe9.mp3");
    // With fewer than four bytes the whole name goes, and only the new extension is left.
    QTest::newRow("shorter than an extension") << QByteArray("wav") << QByteArray(".mp3");
    QTest::newRow("no name") << QByteArray() << QByteArray(".mp3");
}

void TestMp3NameLookup::defaultName()
{
    QFETCH(QByteArray, waveName);
    QFETCH(QByteArray, expected);

    QCOMPARE(defaultMp3Name(waveName), expected);
}

QTEST_APPLESS_MAIN(TestMp3NameLookup)
#include "tst_mp3_name_lookup.moc"
