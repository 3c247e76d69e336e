/*
 * Table-driven Qt tests check how a command template becomes a list of program arguments, and how
 * such a list becomes one line for a shell. Text expansion and word splitting are tested apart,
 * then together through BuildEncoderCommand, where a file name has to stay inside one word
 * whatever it holds. Album commands take a split template and repeat words for a list of MP3s. The
 * shell line is compared with exact text first, then fed to real shells whose output must give
 * back the same bytes. Texts are mostly QByteArray, because file names are bytes that need not be
 * valid UTF-8.
 */
#include <algorithm>
#include <utility>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "engine/command/command_template.h"
#include "engine/command/shell_quoting.h"

using namespace Qt::StringLiterals;

using Words = QList<QByteArray>;

// Qt Test runs the private slots in the order declared here. Where a slot has a twin ending in
// _data, the twin runs first to fill a table, and the test then runs once for each row. Columns
// are tied to QFETCH by name and type at run time only, so a column renamed on one side still
// compiles and fails when run.
class TestCommandTemplate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void expand_data();
    void expand();
    void tagsAndOutputDirectory_data();
    void tagsAndOutputDirectory();
    void kilobits_data();
    void kilobits();
    void split_data();
    void split();
    void splitErrors_data();
    void splitErrors();
    void nameStaysOneWord_data();
    void nameStaysOneWord();
    void buildPassesErrorsOn();
    void albumCommandWords_data();
    void albumCommandWords();
    void shellQuote_data();
    void shellQuote();
    void shellRoundTrip_data();
    void shellRoundTrip();
};

// Together the rows pin down a single pass from left to right: a value put in is never read again
// as template text. Rows leave values empty where their template does not use them.
void TestCommandTemplate::expand_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("waveName");
    QTest::addColumn<QByteArray>("mp3Name");
    QTest::addColumn<QByteArray>("bitrate");
    QTest::addColumn<QByteArray>("expected");

    // The directory ends in its slash. Expansion joins directory and name with nothing between, so
    // "/music/Album 1/" and "track01.wav" give the full path.
    const QByteArray album = "/music/Album 1/";
    QTest::newRow("every placeholder")
        << QByteArray("%w|%W|%b|%k|%p|%P|%m|%M") << album << QByteArray("track01.wav")
        << QByteArray("track01.mp3") << QByteArray("128000")
        << QByteArray("/music/Album 1/track01.wav|/music/Album 1/track01.wav|128000|128|"
                      "/music/Album 1/|/music/Album 1/|/music/Album 1/track01.mp3|track01.mp3");
    // Quotes mean nothing to the expansion and come out as they went in; only the splitter gives
    // them a meaning.
    QTest::newRow("stored default template")
        << QByteArray(R"(dwav2mp3 "%w" "%m" -br %b -hq)") << album << QByteArray("track01.wav")
        << QByteArray("track01.mp3") << QByteArray("128000")
        << QByteArray(R"(dwav2mp3 "/music/Album 1/track01.wav" "/music/Album 1/track01.mp3")"
                      " -br 128000 -hq");
    // %P%M gives the same path as %m. No quoting is added, so the blank in "Album 1" comes out
    // bare.
    QTest::newRow("short forms") << QByteArray("dwav2mp3 %W %P%M -br %b") << album
                                 << QByteArray("track01.wav") << QByteArray("track01.mp3")
                                 << QByteArray("128000")
                                 << QByteArray("dwav2mp3 /music/Album 1/track01.wav "
                                               "/music/Album 1/track01.mp3 -br 128000");
    // This is where %w and %W part: %W stops before the byte 0x01 and gives "/m/a", while %w keeps
    // the whole name. The hex escape in the literal ends at the z, which is no hex digit.
    QTest::newRow("short form cut at a control character")
        << QByteArray("%W|%w") << QByteArray("/m/") << QByteArray("a\x01z.wav") << QByteArray()
        << QByteArray() << QByteArray("/m/a|/m/a\x01z.wav");
    QTest::newRow("repeats") << QByteArray("%M %w %M%M %b%b") << QByteArray("/m/")
                             << QByteArray("a.wav") << QByteArray("a.mp3") << QByteArray("8000")
                             << QByteArray("a.mp3 /m/a.wav a.mp3a.mp3 80008000");
    // A doubled percent is no escape. The first sign is followed by another percent, so it is
    // copied alone, and the scan goes on at the second, which forms %w.
    QTest::newRow("double percent before w")
        << QByteArray("%%w") << QByteArray("/m/") << QByteArray("a.wav") << QByteArray()
        << QByteArray() << QByteArray("%/m/a.wav");
    QTest::newRow("upper-case B is no placeholder")
        << QByteArray("-br %B") << QByteArray("/m/") << QByteArray("a.wav") << QByteArray()
        << QByteArray("128000") << QByteArray("-br %B");
    QTest::newRow("percent before another character")
        << QByteArray("% w %x %") << QByteArray("/m/") << QByteArray("a.wav") << QByteArray()
        << QByteArray() << QByteArray("% w %x %");
    QTest::newRow("trailing percent")
        << QByteArray("-q 50%") << QByteArray("/m/") << QByteArray("a.wav") << QByteArray()
        << QByteArray() << QByteArray("-q 50%");
    QTest::newRow("empty template") << QByteArray() << QByteArray("/m/") << QByteArray("a.wav")
                                    << QByteArray("a.mp3") << QByteArray("128000") << QByteArray();
    // An empty bitrate makes %k empty too, not "0".
    QTest::newRow("empty values") << QByteArray("[%w][%p][%m][%M][%b][%k]") << QByteArray()
                                  << QByteArray() << QByteArray() << QByteArray()
                                  << QByteArray("[][][][][][]");
    // The name holds "%b". Replacing one placeholder after another over the whole text would turn
    // "50%bass.wav" into "50128000ass.wav".
    QTest::newRow("wave name holding a later placeholder")
        << QByteArray(R"(dwav2mp3 "%w" "%m" -br %b -hq)") << QByteArray("/music/")
        << QByteArray("50%bass.wav") << QByteArray("50%bass.mp3") << QByteArray("128000")
        << QByteArray(R"(dwav2mp3 "/music/50%bass.wav" "/music/50%bass.mp3" -br 128000 -hq)");
    QTest::newRow("wave name holding its own placeholder")
        << QByteArray("%w %W") << QByteArray("/m/") << QByteArray("a%wb.wav") << QByteArray()
        << QByteArray() << QByteArray("/m/a%wb.wav /m/a%wb.wav");
    QTest::newRow("directory holding its own placeholder")
        << QByteArray("%p%M") << QByteArray("/x%p%P/") << QByteArray() << QByteArray("a.mp3")
        << QByteArray() << QByteArray("/x%p%P/a.mp3");
    // %M gives "100%" and the template goes on with a plain w. The two meet as "%w" in the result,
    // which must not be taken for a placeholder.
    QTest::newRow("value ending in a percent sign")
        << QByteArray("%Mw") << QByteArray("/m/") << QByteArray() << QByteArray("100%")
        << QByteArray() << QByteArray("100%w");
    // The bytes 0xff and 0xe9 are not valid UTF-8 here. Passing the name through a QString would
    // replace them, and the path would no longer name the same file.
    QTest::newRow("invalid UTF-8 kept as bytes")
        << QByteArray("%w") << QByteArray("/m\xff/") << QByteArray("caf\xe9.wav") << QByteArray()
        << QByteArray() << QByteArray("/m\xff/caf\xe9.wav");
}

void TestCommandTemplate::expand()
{
    QFETCH(QByteArray, templateText);
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, waveName);
    QFETCH(QByteArray, mp3Name);
    QFETCH(QByteArray, bitrate);
    QFETCH(QByteArray, expected);

    // The arguments go by position and are all byte arrays, so swapping two of them would still
    // compile; the first row, with a different value for each, would show it.
    QCOMPARE(ExpandCommandTemplate(templateText, directory, waveName, mp3Name, bitrate), expected);
}

void TestCommandTemplate::tagsAndOutputDirectory_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<QByteArray>("expected");

    // The slash, colon and question mark of the title stay, since a tag is plain text and not part
    // of a path.
    QTest::newRow("the default template")
        << QByteArray(R"(lame -h -b %k --tt "%t" --tn "%n" --tl "%a" "%w" "%m")")
        << QByteArray(R"(lame -h -b 128 --tt "AC/DC: Live?" --tn "5" --tl "Album" )"
                      R"("/in/Album/track05.wav" "/out/Album/.t.mp3")");
    // %p is the directory of the wave and %o that of the MP3. The test uses different ones, /in
    // and /out, so a mix-up shows.
    QTest::newRow("MP3 directory apart from the wave's")
        << QByteArray("%p|%o|%m|%M")
        << QByteArray("/in/Album/|/out/Album/|/out/Album/.t.mp3|.t.mp3");
    QTest::newRow("tags are not scanned again")
        << QByteArray("%t%n") << QByteArray("AC/DC: Live?5");
    // As the oldest templates name the MP3: the directory, then its name. It is written where the
    // MP3 goes, whatever %p alone says.
    QTest::newRow("the directory and the MP3's name name the MP3")
        << QByteArray(R"(enc %W %P%M "%p%M" %pcover.jpg)")
        << QByteArray("enc /in/Album/track05.wav /out/Album/.t.mp3 \"/out/Album/.t.mp3\" "
                      "/in/Album/cover.jpg");
}

void TestCommandTemplate::tagsAndOutputDirectory()
{
    QFETCH(QByteArray, templateText);
    QFETCH(QByteArray, expected);

    TemplateValues values;
    values.directory = "/in/Album/";
    values.waveName = "track05.wav";
    values.mp3Directory = "/out/Album/";
    values.mp3Name = ".t.mp3";
    values.bitrate = "128000";
    values.title = "AC/DC: Live?";
    values.trackNumber = "5";
    values.album = "Album";
    QCOMPARE(ExpandCommandTemplate(templateText, values), expected);
    // Without an MP3 directory of its own, the MP3 lies beside the wave.
    values.mp3Directory.clear();
    // The second check runs after the values are changed, once for each row, and does not depend
    // on the row's template. %o falls back to "/in/Album/".
    QCOMPARE(ExpandCommandTemplate("%o%M", values), QByteArray("/in/Album/.t.mp3"));
}

// %k takes the digits at the start of the bitrate, without leading zeros, and leaves off the last
// three: "0128000" gives "128".
void TestCommandTemplate::kilobits_data()
{
    QTest::addColumn<QByteArray>("bitrate");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("list entry") << QByteArray("128000") << QByteArray("128");
    QTest::newRow("lowest entry") << QByteArray("8000") << QByteArray("8");
    // The value is cut, not rounded: 64999 gives 64 and not 65.
    QTest::newRow("fraction dropped") << QByteArray("64999") << QByteArray("64");
    // With three digits or fewer the result is "0". An empty result is kept for a bitrate that
    // does not start with a digit.
    QTest::newRow("below one kbit/s") << QByteArray("500") << QByteArray("0");
    QTest::newRow("leading zeros") << QByteArray("0128000") << QByteArray("128");
    QTest::newRow("text after the digits") << QByteArray("96000 bps") << QByteArray("96");
    // These 27 digits do not fit a 64-bit integer, so converting the text to a number would
    // overflow.
    QTest::newRow("longer than any integer")
        << QByteArray("123456789012345678901234000") << QByteArray("123456789012345678901234");
    QTest::newRow("no digits") << QByteArray("fast") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestCommandTemplate::kilobits()
{
    QFETCH(QByteArray, bitrate);
    QFETCH(QByteArray, expected);

    QCOMPARE(ExpandCommandTemplate("-b %k", "/m/", "a.wav", "a.mp3", bitrate), "-b " + expected);
}

// Splitting knows nothing of placeholders: %k and %w come out as ordinary text, to be filled in
// afterwards.
void TestCommandTemplate::split_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<Words>("expected");

    QTest::newRow("plain words") << QByteArray("lame -h -b %k") << Words{"lame", "-h", "-b", "%k"};
    QTest::newRow("blanks, tabs and newlines")
        << QByteArray("  a \t b\n\nc  ") << Words{"a", "b", "c"};
    QTest::newRow("double quotes group")
        << QByteArray(R"(lame "%w" "a  b")") << Words{"lame", "%w", "a  b"};
    QTest::newRow("single quotes are literal")
        << QByteArray(R"('a "b" \c $d')") << Words{R"(a "b" \c $d)"};
    // Inside double quotes a backslash gives the next character whatever it is, so \d becomes d. A
    // POSIX shell would keep that backslash, so these rules are not quite the shell's.
    QTest::newRow("backslash inside double quotes")
        << QByteArray(R"("a\"b\\c\d")") << Words{R"(a"b\cd)"};
    QTest::newRow("backslash outside quotes")
        << QByteArray(R"(a\ b \'c \"d\")") << Words{"a b", "'c", R"("d")"};
    // Quotes neither begin nor end a word; only a blank outside them does. The three parts
    // therefore join into one word that holds two blanks.
    QTest::newRow("quoted parts join their neighbours")
        << QByteArray(R"(pre"mid dle"'po st'end)") << Words{"premid dlepo stend"};
    // An opening quote is enough to begin a word. Whether a word has begun thus cannot be told
    // from the text gathered so far being empty.
    QTest::newRow("empty quotes give empty words")
        << QByteArray(R"(a "" '' b)") << Words{"a", "", "", "b"};
    QTest::newRow("nothing else is expanded")
        << QByteArray("$HOME *.wav `id` ~ $(ls) a;b")
        << Words{"$HOME", "*.wav", "`id`", "~", "$(ls)", "a;b"};
    QTest::newRow("UTF-8 text") << QByteArray("lame --tt \"Café Ünö\"")
                                << Words{"lame", "--tt", "Caf\xc3\xa9 \xc3\x9cn\xc3\xb6"};
    QTest::newRow("bytes that are not UTF-8 stay")
        << QByteArray("lame --tt caf\xe9 \"\xff\"") << Words{"lame", "--tt", "caf\xe9", "\xff"};
    QTest::newRow("empty template") << QByteArray() << Words{};
    QTest::newRow("only blanks") << QByteArray(" \t\n ") << Words{};
}

void TestCommandTemplate::split()
{
    QFETCH(QByteArray, templateText);
    QFETCH(Words, expected);

    const TemplateWords split = SplitCommandTemplate(templateText);
    // Checked before the words, so that a template refused by mistake shows its error message
    // instead of just a different list.
    QVERIFY2(split.ok(), qPrintable(split.error));
    QCOMPARE(split.words, expected);
}

void TestCommandTemplate::splitErrors_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<QString>("error");

    const QString doubleQuote = u"Unbalanced double quote in the encoder template."_s;
    const QString singleQuote = u"Unbalanced single quote in the encoder template."_s;
    // The second quote closes the first, %m stands bare, and the third quote opens a part that
    // never ends.
    QTest::newRow("open double quote") << QByteArray(R"(lame "%w "%m")") << doubleQuote;
    QTest::newRow("open single quote") << QByteArray("lame '%w") << singleQuote;
    QTest::newRow("single quote inside double quotes closes nothing")
        << QByteArray(R"(lame "it's)") << doubleQuote;
    QTest::newRow("escaped closing double quote") << QByteArray(R"("abc\")") << doubleQuote;
    // Two things are wrong here, an open quote and a backslash with nothing after it. The open
    // quote is the one reported.
    QTest::newRow("backslash at the end inside double quotes")
        << QByteArray(R"("abc\)") << doubleQuote;
    QTest::newRow("trailing backslash")
        << QByteArray(R"(lame \)") << u"The encoder template ends in a backslash."_s;
}

void TestCommandTemplate::splitErrors()
{
    QFETCH(QByteArray, templateText);
    QFETCH(QString, error);

    const TemplateWords split = SplitCommandTemplate(templateText);
    QVERIFY(!split.ok());
    QCOMPARE(split.error, error);
    // The word "lame" was complete before the error in several rows, yet no partial list is handed
    // out that a caller could run.
    QVERIFY(split.words.isEmpty());
}

void TestCommandTemplate::nameStaysOneWord_data()
{
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("blank") << QByteArray("my  song");
    QTest::newRow("double quote") << QByteArray(R"(say "hi" now)");
    QTest::newRow("single quote") << QByteArray("it's");
    QTest::newRow("dollar substitution") << QByteArray("a$(rm -rf ~)b");
    QTest::newRow("backticks") << QByteArray("`id`");
    QTest::newRow("semicolon") << QByteArray("a; rm x");
    QTest::newRow("newline") << QByteArray("line1\nline2");
    QTest::newRow("tab") << QByteArray("a\tb");
    QTest::newRow("leading dash") << QByteArray("-rf");
    QTest::newRow("backslash") << QByteArray(R"(a\ b\)");
    QTest::newRow("percent placeholder") << QByteArray("50%bass");
    QTest::newRow("invalid UTF-8") << QByteArray("caf\xe9\xff");
}

// The template uses the name in double quotes, in single quotes and bare. The result must be seven
// words for every row, which holds only if the template is split before the values go in: for "my
// song" the bare %M would otherwise fall apart at the blanks.
void TestCommandTemplate::nameStaysOneWord()
{
    QFETCH(QByteArray, name);

    const QByteArray wave = name + ".wav";
    const QByteArray mp3 = name + ".mp3";
    const TemplateWords command =
        BuildEncoderCommand(R"(lame -h -b %k "%w" '%m' %M)", "/music/", wave, mp3, "128000");
    QVERIFY2(command.ok(), qPrintable(command.error));
    QCOMPARE(command.words,
             (Words{"lame", "-h", "-b", "128", "/music/" + wave, "/music/" + mp3, mp3}));
}

void TestCommandTemplate::buildPassesErrorsOn()
{
    const TemplateWords broken =
        BuildEncoderCommand(R"(lame "%w)", "/m/", "a.wav", "a.mp3", "128000");
    QCOMPARE(broken.error, u"Unbalanced double quote in the encoder template."_s);
    QVERIFY(broken.words.isEmpty());

    // No program is not an error here; the runner reports it when it cannot start anything.
    const TemplateWords empty =
        BuildEncoderCommand(QByteArray(), "/m/", "a.wav", "a.mp3", "128000");
    // An empty template is fine but yields no words, so ok() alone does not promise that there is
    // a first word to use as the program.
    QVERIFY(empty.ok());
    QVERIFY(empty.words.isEmpty());
}

void TestCommandTemplate::shellQuote_data()
{
    QTest::addColumn<Words>("words");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("safe words stay bare")
        << Words{"lame", "-h", "--tt=a,b", "/music/x_1.wav", "50%", "a+b@c:d"}
        << QByteArray("lame -h --tt=a,b /music/x_1.wav 50% a+b@c:d");
    // Without the quotes the shell would see no argument at all, and later ones would move up by
    // one.
    QTest::newRow("empty word") << Words{"lame", ""} << QByteArray("lame ''");
    QTest::newRow("blank") << Words{"a b"} << QByteArray("'a b'");
    // Single quotes cannot hold a single quote. The quoted part is closed, the quote is written as
    // \' and a new part is opened.
    QTest::newRow("single quote") << Words{"it's"} << QByteArray(R"('it'\''s')");
    QTest::newRow("shell characters")
        << Words{"$x", "~", "*", "#c"} << QByteArray("'$x' '~' '*' '#c'");
    // A shell takes A=1 before a command name for a variable assignment. In later places it is an
    // ordinary argument, so b=2 stays bare.
    QTest::newRow("assignment in first place") << Words{"A=1", "b=2"} << QByteArray("'A=1' b=2");
    QTest::newRow("no words") << Words{} << QByteArray();
    QTest::newRow("bytes above ASCII stay as they are")
        << Words{"caf\xe9 \xff"} << QByteArray("'caf\xe9 \xff'");
    // A tab is octal 011, escape 033 and carriage return 015; neighbours such as 0x7f and 0x01
    // share one printf. The double quotes around the substitution keep the shell from splitting
    // its result at the tab.
    QTest::newRow("control characters made by printf, outside the quotes")
        << Words{"a\tb", "\x1b[1m\r", "d\x7f\x01"}
        << QByteArray(R"q('a'"$(printf '\011')"'b' "$(printf '\033')"'[1m'"$(printf '\015')")q"
                      R"q( 'd'"$(printf '\177\001')")q");
    // The literal is in two pieces because a hex escape takes in every hex digit that follows, so
    // "\x017" would be a single character.
    QTest::newRow("octal escape followed by a digit") << Words{"\x01"
                                                               "7"}
                                                      << QByteArray(R"q("$(printf '\001')"'7')q");
    // The backslash stands once, as it is inside single quotes and outside the printf format.
    QTest::newRow("quote and backslash beside a control character")
        << Words{"it's\\\t"} << QByteArray(R"q('it'\''s\'"$(printf '\011')")q");
    QTest::newRow("assignment with a control character in first place")
        << Words{"A=\t"} << QByteArray(R"q('A='"$(printf '\011')")q");
    // A command substitution would drop a newline at its end: printf writes the whole command,
    // which ends in a quote, and eval runs it.
    QTest::newRow("a newline: the whole command made by printf")
        << Words{"lame", "a\nb", "50%\\", "it's\t"}
        << QByteArray(
               R"q(eval "$(printf 'lame '\''a\012b'\'' '\''50%%\\'\'' '\''it'\''\\'\'''\''s\011'\''')")q");
}

void TestCommandTemplate::shellQuote()
{
    QFETCH(Words, words);
    QFETCH(QByteArray, expected);

    QCOMPARE(shellCommandLine(words), expected);
}

// Every shell is paired with every name, so a failing row tells both which shell and which kind of
// text is at fault.
void TestCommandTemplate::shellRoundTrip_data()
{
    QTest::addColumn<QStringList>("shell"); // the program and its arguments; it reads its input
    QTest::addColumn<QByteArray>("name");

    // Each one would run "touch PWNED" if a shell took any of it for shell syntax.
    QByteArray everyControl;
    // The loop starts at 1 because a program argument cannot hold a zero byte. It takes in the
    // newline, so this name also goes the eval way.
    for (char c = 1; c < 0x20; ++c)
        everyControl += c;
    // The first half of a pair is the label, the second the word itself. Texts such as "\\0" and
    // "\\n" are a backslash and a character: they would change into a control character if they
    // reached a printf format undoubled.
    const QList<std::pair<const char *, QByteArray>> names{
        {"tab beside a quote and a semicolon", "a\t';touch PWNED;#.wav"},
        {"commands on lines of their own", "take1\ntouch PWNED\n.wav"},
        {"newline first", "\ntouch PWNED"},
        {"newlines at the end", "album\n\n"},
        {"newline before a digit", "\n07"},
        {"carriage return", "a\rtouch PWNED"},
        {"terminal escape", "\x1b]0;title\x07\x1b[31mred"},
        {"delete", "d\x7f;touch PWNED"},
        {"control character before a digit", "\x01"
                                             "7\x1b"
                                             "1"},
        {"every control character", everyControl + "\x7f'\\%"},
        {"dollar substitution", "a$(touch PWNED)b"},
        {"backquotes", "`touch PWNED`"},
        {"single quotes", "it's ''"},
        {"double quotes", R"(say "hi" $(touch PWNED) now)"},
        {"backslashes", R"(a\ b\\\'\)"},
        {"leading dash", "-rf"},
        {"invalid UTF-8", "caf\xe9\xff"},
        {"invalid UTF-8 beside control characters", "\xff\n\xfe\t\xc3"},
        {"percent sequences", "50%s%d%%%n\\0"},
        {"percent sequences beside a newline", "%s\n%%\\n\\c\\0101"},
        {"empty", ""},
        {"glob and home", "~/*.wav"},
        {"comment", "#!x;touch PWNED"},
        {"braces and redirection", "{a,b}>PWNED<d|e&f"},
    };
    // Debian's sh, the common shells of the users, and the strictest one (posh); zsh in its own
    // mode, not emulating sh, as a user's $SHELL runs GNU parallel's lines.
    for (const QStringList &shell :
         {QStringList{u"dash"_s}, QStringList{u"bash"_s}, QStringList{u"busybox"_s, u"sh"_s},
          QStringList{u"mksh"_s}, QStringList{u"posh"_s}, QStringList{u"zsh"_s}}) {
        for (const auto &[what, name] : names)
            QTest::addRow("%s: %s", qPrintable(shell.join(u' ')), what) << shell << name;
    }
}

// The line goes in as `cantorel encode -n DIR | sh` hands it over: on the shell's input, one line
// a command. It is one line, whatever the words hold, and every POSIX shell gives the command
// exactly the words, with nothing else run.
void TestCommandTemplate::shellRoundTrip()
{
    QFETCH(QStringList, shell);
    QFETCH(QByteArray, name);

    // The first entry is the program and the rest its arguments, so busybox is looked up and
    // started with "sh". A shell that is not installed skips its own rows only.
    const QString program = QStandardPaths::findExecutable(shell.first());
    if (program.isEmpty())
        QSKIP(qPrintable(u"%1 is not installed (Debian package %1)"_s.arg(shell.first())));
    // The printf of coreutils, not the shell's own: the check must not lean on what it checks.
    const QString printf = QStandardPaths::findExecutable(u"printf"_s);
    QVERIFY(!printf.isEmpty());
    // printf repeats its format for each argument left, so the output is the name, a zero byte,
    // "x" and the name, and another zero byte. The zero bytes mark where each word ends, which
    // makes an empty name or newlines at the end visible.
    const Words command{QFile::encodeName(printf), "%s\\0", name, "x" + name};
    const QByteArray line = shellCommandLine(command);
    // The cast matters where char is signed: 0xe9 would be negative there, count as less than 0x20
    // and fail the check. On failure the line is printed percent-encoded, so that control
    // characters can be seen.
    QVERIFY2(std::none_of(line.begin(), line.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
             line.toPercentEncoding(" '\"$()\\%").constData());

    // Each row gets an empty directory of its own, in which the shell runs. The process is
    // declared later and so is destroyed before the directory is removed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks the other locale variables, so the result does not hang on the user's
    // settings. In a UTF-8 locale a byte such as 0xe9 alone is an invalid character for the shell,
    // which is the harder case.
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir.path());
    process.start(program, shell.mid(1));
    process.write(line + '\n');
    // The shell reads commands until its input ends. Left open, it would wait for more and the
    // test would run into the time limit below.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    // The exit code is that of the last command only. A piece of the name run earlier as an
    // unknown command would show up here.
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);
    // The zero bytes are added as single characters, since a string literal would end at the first
    // of them.
    QCOMPARE(process.readAllStandardOutput(), name + '\0' + 'x' + name + '\0');
    // Any entry counts, hidden ones too, because a redirection taken from the name could create a
    // file called something other than PWNED.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// The template is split into words first; a word holding %F is then given once for each MP3, in
// the order of the list.
void TestCommandTemplate::albumCommandWords_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<Words>("mp3Paths");
    QTest::addColumn<Words>("expected");

    const Words two{"/out/Live/a b.mp3", "/out/Live/it's \xff.mp3"};
    QTest::newRow("each MP3 one argument")
        << QByteArray("mp3gain -a %F") << two
        << Words{"mp3gain", "-a", "/out/Live/a b.mp3", "/out/Live/it's \xff.mp3"};
    // The text around %F is repeated with it, while words without %F, such as -x, appear once.
    QTest::newRow("a word around %F repeats for each MP3")
        << QByteArray("tool --in=%F: -x") << two
        << Words{"tool", "--in=/out/Live/a b.mp3:", "--in=/out/Live/it's \xff.mp3:", "-x"};
    // After splitting, the whole script is one word, in which only %a is replaced; $@ and $0 are
    // left to the shell. The word after the script becomes $0, here "/out/Live/", so the script
    // writes to "/out/Live/Live.m3u".
    QTest::newRow("the directory's placeholders as for the encoder")
        << QByteArray(R"(sh -c 'ls "$@" > "$0%a.m3u"' %o "%p|%P" %F)") << Words{"/out/Live/x.mp3"}
        << Words{"sh",
                 "-c",
                 R"(ls "$@" > "$0Live.m3u")",
                 "/out/Live/",
                 "/rec/Live/|/rec/Live/",
                 "/out/Live/x.mp3"};
    // Both places in the word take the same MP3, so two MP3s give two words and not four
    // combinations.
    QTest::newRow("twice in a word, the same MP3 each time")
        << QByteArray("%F=%F") << Words{"/o/1.mp3", "/o/2.mp3"}
        << Words{"/o/1.mp3=/o/1.mp3", "/o/2.mp3=/o/2.mp3"};
    QTest::newRow("a percent sign before it stays")
        << QByteArray("%%F") << Words{"/o/1.mp3"} << Words{"%/o/1.mp3"};
    // The path holds %F and %p as part of its name. Both stay, as with the values of the encoder
    // template.
    QTest::newRow("a name that holds %F is not expanded again")
        << QByteArray("echo %a %F") << Words{"/o/100%F%p.mp3"}
        << Words{"echo", "Live", "/o/100%F%p.mp3"};
}

void TestCommandTemplate::albumCommandWords()
{
    QFETCH(QByteArray, templateText);
    QFETCH(Words, mp3Paths);
    QFETCH(Words, expected);

    // Only the directories and the album are set: the command covers a whole album, so there is no
    // single wave or title to name.
    TemplateValues values;
    values.directory = "/rec/Live/";
    values.mp3Directory = "/out/Live/";
    values.album = "Live";
    const TemplateWords words = SplitCommandTemplate(templateText, u"album command");
    QVERIFY(words.ok());
    // An empty string means that there is nothing to object to. The problem check works on the
    // words before expansion, while %F can still be seen in them.
    QCOMPARE(albumCommandProblem(words), QString());
    QCOMPARE(ExpandAlbumCommandWords(words, values, mp3Paths), expected);
}

// The guiless main makes an application object without a display, which is enough for QProcess.
// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestCommandTemplate)
#include "tst_command_template.moc"
