/*
 * Checks how a command template becomes an argument list: placeholders are replaced, the text is
 * split into words under shell-like quoting rules, and words are quoted again as a line a shell
 * can read. Data slots fill tables of inputs and expected bytes, and the test slot of the same
 * base name fetches one row at a time and compares. The tests for building commands join splitting
 * and expansion, so they guard the order of the two. The round trip hands the quoted line to real
 * shells and reads back what they understood. Text is held as QByteArray throughout, because file
 * names may hold bytes that are not valid UTF-8.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "engine/command_template.h"

using namespace Qt::StringLiterals;

using Words = QList<QByteArray>;

// Makes ShellQuoting known to the meta-type system, through which addColumn and QFETCH pass the
// values of the "quoting" column.
Q_DECLARE_METATYPE(ShellQuoting)

class TestCommandTemplate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs private slots as tests and calls the slot with the _data suffix first to fill
    // the table. The pairs are matched by name alone, so rename both slots together.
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

// Rows must stream their values in the order of the columns below, and the names and types here
// must match the QFETCH lines in expand().
void TestCommandTemplate::expand_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("waveName");
    QTest::addColumn<QByteArray>("mp3Name");
    QTest::addColumn<QByteArray>("bitrate");
    QTest::addColumn<QByteArray>("expected");

    // The directory brings its own trailing slash. Expansion puts directory and name together
    // without adding a separator, so "/music/Album 1/" and "track01.wav" give "/music/Album
    // 1/track01.wav".
    const QByteArray album = "/music/Album 1/";
    QTest::newRow("every placeholder")
        << QByteArray("%w|%W|%b|%k|%p|%P|%m|%M") << album << QByteArray("track01.wav")
        << QByteArray("track01.mp3") << QByteArray("128000")
        << QByteArray("/music/Album 1/track01.wav|/music/Album 1/track01.wav|128000|128|"
                      "/music/Album 1/|/music/Album 1/|/music/Album 1/track01.mp3|track01.mp3");
    QTest::newRow("stored default template")
        << QByteArray(R"(dwav2mp3 "%w" "%m" -br %b -hq)") << album << QByteArray("track01.wav")
        << QByteArray("track01.mp3") << QByteArray("128000")
        << QByteArray(R"(dwav2mp3 "/music/Album 1/track01.wav" "/music/Album 1/track01.mp3")"
                      " -br 128000 -hq");
    QTest::newRow("short forms") << QByteArray("dwav2mp3 %W %P%M -br %b") << album
                                 << QByteArray("track01.wav") << QByteArray("track01.mp3")
                                 << QByteArray("128000")
                                 << QByteArray("dwav2mp3 /music/Album 1/track01.wav "
                                               "/music/Album 1/track01.mp3 -br 128000");
    // %W stops before the byte 0x01 and yields "/m/a", while %w keeps the full path with that byte
    // in it. This is where the two forms differ; in the first row they give the same text.
    QTest::newRow("short form cut at a control character")
        << QByteArray("%W|%w") << QByteArray("/m/") << QByteArray("a\x01z.wav") << QByteArray()
        << QByteArray() << QByteArray("/m/a|/m/a\x01z.wav");
    QTest::newRow("repeats") << QByteArray("%M %w %M%M %b%b") << QByteArray("/m/")
                             << QByteArray("a.wav") << QByteArray("a.mp3") << QByteArray("8000")
                             << QByteArray("a.mp3 /m/a.wav a.mp3a.mp3 80008000");
    // A doubled percent sign is no escape. The first one is copied as it stands, and the second
    // still forms %w with the letter after it.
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
    QTest::newRow("empty values") << QByteArray("[%w][%p][%m][%M][%b][%k]") << QByteArray()
                                  << QByteArray() << QByteArray() << QByteArray()
                                  << QByteArray("[][][][][][]");
    // Inserted values must not be scanned for placeholders. Replacing one placeholder after
    // another over the whole text would find %b inside "50%bass.wav" and turn it into
    // "50128000ass.wav".
    QTest::newRow("wave name holding a later placeholder")
        << QByteArray(R"(dwav2mp3 "%w" "%m" -br %b -hq)") << QByteArray("/music/")
        << QByteArray("50%bass.wav") << QByteArray("50%bass.mp3") << QByteArray("128000")
        << QByteArray(R"(dwav2mp3 "/music/50%bass.wav" "/music/50%bass.mp3" -br 128000 -hq)");
    // Here the value holds the very placeholder it replaces, so a search that starts again from
    // the beginning after each replacement would never come to an end.
    QTest::newRow("wave name holding its own placeholder")
        << QByteArray("%w %W") << QByteArray("/m/") << QByteArray("a%wb.wav") << QByteArray()
        << QByteArray() << QByteArray("/m/a%wb.wav /m/a%wb.wav");
    QTest::newRow("directory holding its own placeholder")
        << QByteArray("%p%M") << QByteArray("/x%p%P/") << QByteArray() << QByteArray("a.mp3")
        << QByteArray() << QByteArray("/x%p%P/a.mp3");
    // The value ends in "%" and the template goes on with "w". The two meet in the output as "%w",
    // which must stay text and not become the wave's path.
    QTest::newRow("value ending in a percent sign")
        << QByteArray("%Mw") << QByteArray("/m/") << QByteArray() << QByteArray("100%")
        << QByteArray() << QByteArray("100%w");
    // The bytes 0xff and 0xe9 are not valid UTF-8 here. A detour through QString would replace
    // them, and the path would then name another file.
    QTest::newRow("invalid UTF-8 kept as bytes")
        << QByteArray("%w") << QByteArray("/m\xff/") << QByteArray("caf\xe9.wav") << QByteArray()
        << QByteArray() << QByteArray("/m\xff/caf\xe9.wav");
}

// Uses the overload with separate arguments, which takes no MP3 directory and no tags; %m
// therefore falls into the wave's directory.
void TestCommandTemplate::expand()
{
    QFETCH(QByteArray, templateText);
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, waveName);
    QFETCH(QByteArray, mp3Name);
    QFETCH(QByteArray, bitrate);
    QFETCH(QByteArray, expected);

    QCOMPARE(ExpandCommandTemplate(templateText, directory, waveName, mp3Name, bitrate), expected);
}

// The rows hold just a template and its result. The values behind them are fixed in
// tagsAndOutputDirectory(), so a change there changes what is expected here.
void TestCommandTemplate::tagsAndOutputDirectory_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<QByteArray>("expected");

    // The title keeps its slash, colon and question mark: tags go in as they are, without the
    // changes a file name might need.
    QTest::newRow("the default template")
        << QByteArray(R"(lame -h -b %k --tt "%t" --tn "%n" --tl "%a" "%w" "%m")")
        << QByteArray(R"(lame -h -b 128 --tt "AC/DC: Live?" --tn "5" --tl "Album" )"
                      R"("/in/Album/track05.wav" "/out/Album/.t.mp3")");
    // %p follows the wave's directory, while %o and the path in %m follow the MP3's. %M is the
    // bare name in either case.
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
    QCOMPARE(ExpandCommandTemplate("%o%M", values), QByteArray("/in/Album/.t.mp3"));
}

// %k is worked out on the text of the bitrate: the leading digits are taken, leading zeros go, and
// the last three digits are cut off. "64999" thus gives "64", without rounding.
void TestCommandTemplate::kilobits_data()
{
    QTest::addColumn<QByteArray>("bitrate");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("list entry") << QByteArray("128000") << QByteArray("128");
    QTest::newRow("lowest entry") << QByteArray("8000") << QByteArray("8");
    QTest::newRow("fraction dropped") << QByteArray("64999") << QByteArray("64");
    // Digits that amount to less than 1000 give "0", whereas a bitrate without leading digits
    // gives an empty value, as in the last two rows.
    QTest::newRow("below one kbit/s") << QByteArray("500") << QByteArray("0");
    QTest::newRow("leading zeros") << QByteArray("0128000") << QByteArray("128");
    QTest::newRow("text after the digits") << QByteArray("96000 bps") << QByteArray("96");
    // These 27 digits fit no 64-bit integer, so converting the bitrate to a number would overflow
    // and fail this row.
    QTest::newRow("longer than any integer")
        << QByteArray("123456789012345678901234000") << QByteArray("123456789012345678901234");
    QTest::newRow("no digits") << QByteArray("fast") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

// With an empty %k the result is "-b " with its trailing blank; the text around the placeholder is
// not trimmed.
void TestCommandTemplate::kilobits()
{
    QFETCH(QByteArray, bitrate);
    QFETCH(QByteArray, expected);

    QCOMPARE(ExpandCommandTemplate("-b %k", "/m/", "a.wav", "a.mp3", bitrate), "-b " + expected);
}

// Splitting sees the template before expansion, so placeholders such as %k come out as ordinary
// text inside the words.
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
    QTest::newRow("backslash inside double quotes")
        << QByteArray(R"("a\"b\\c\d")") << Words{R"(a"b\cd)"};
    QTest::newRow("backslash outside quotes")
        << QByteArray(R"(a\ b \'c \"d\")") << Words{"a b", "'c", R"("d")"};
    // Quotes do not end a word; an unquoted blank does. The parts pre, "mid dle", 'po st' and end
    // therefore run together into one word.
    QTest::newRow("quoted parts join their neighbours")
        << QByteArray(R"(pre"mid dle"'po st'end)") << Words{"premid dlepo stend"};
    // An opening quote starts a word even if nothing follows inside it, so an empty argument can
    // be written. Blanks alone start none.
    QTest::newRow("empty quotes give empty words")
        << QByteArray(R"(a "" '' b)") << Words{"a", "", "", "b"};
    // No shell is involved in splitting, so variables, globs, substitutions and semicolons carry
    // no meaning and stay text.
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
    // Checked before the words, so that a failure prints the splitter's own message instead of a
    // bare mismatch of lists.
    QVERIFY2(split.ok(), qPrintable(split.error));
    QCOMPARE(split.words, expected);
}

void TestCommandTemplate::splitErrors_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<QString>("error");

    const QString doubleQuote = u"Unbalanced double quote in the encoder template."_s;
    const QString singleQuote = u"Unbalanced single quote in the encoder template."_s;
    // The second quote closes the first, %m joins that word, and the third quote opens a part that
    // runs to the end.
    QTest::newRow("open double quote") << QByteArray(R"(lame "%w "%m")") << doubleQuote;
    QTest::newRow("open single quote") << QByteArray("lame '%w") << singleQuote;
    QTest::newRow("single quote inside double quotes closes nothing")
        << QByteArray(R"(lame "it's)") << doubleQuote;
    QTest::newRow("escaped closing double quote") << QByteArray(R"("abc\")") << doubleQuote;
    // Both a quote and a backslash are left hanging here. The open quote is the one reported; the
    // message about the backslash is for one outside quotes, as in the next row.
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
    // In rows such as "lame '%w" a full word comes before the fault. It must not be handed out, or
    // a caller could start half a command.
    QVERIFY(split.words.isEmpty());
}

// shellRoundTrip_data() calls this slot too, so a row added here is also sent through real shells.
void TestCommandTemplate::nameStaysOneWord_data()
{
    QTest::addColumn<QByteArray>("name");

    // Two blanks in a row also show whether inner blanks are collapsed.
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

void TestCommandTemplate::nameStaysOneWord()
{
    QFETCH(QByteArray, name);

    const QByteArray wave = name + ".wav";
    const QByteArray mp3 = name + ".mp3";
    // The template is split first and the values go into the finished words, so blanks, quotes or
    // backslashes in a name cannot divide a word. %M stands without quotes on purpose: even there
    // the name must stay one argument.
    const TemplateWords command =
        BuildEncoderCommand(R"(lame -h -b %k "%w" '%m' %M)", "/music/", wave, mp3, "128000");
    QVERIFY2(command.ok(), qPrintable(command.error));
    QCOMPARE(command.words,
             (Words{"lame", "-h", "-b", "128", "/music/" + wave, "/music/" + mp3, mp3}));
}

// BuildEncoderCommand() hands on the splitter's message unchanged, with an empty word list.
// Callers must look at ok(), since an empty list alone also comes from an empty template.
void TestCommandTemplate::buildPassesErrorsOn()
{
    const TemplateWords broken =
        BuildEncoderCommand(R"(lame "%w)", "/m/", "a.wav", "a.mp3", "128000");
    QCOMPARE(broken.error, u"Unbalanced double quote in the encoder template."_s);
    QVERIFY(broken.words.isEmpty());

    // No program is not an error here; the runner reports it when it cannot start anything.
    const TemplateWords empty =
        BuildEncoderCommand(QByteArray(), "/m/", "a.wav", "a.mp3", "128000");
    QVERIFY(empty.ok());
    QVERIFY(empty.words.isEmpty());
}

void TestCommandTemplate::shellQuote_data()
{
    QTest::addColumn<Words>("words");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<ShellQuoting>("quoting");

    // Words made of letters, digits and these marks need no quotes. "--tt=a,b" may stay bare
    // because an equals sign matters to the shell just at the front of the command.
    QTest::newRow("safe words stay bare")
        << Words{"lame", "-h", "--tt=a,b", "/music/x_1.wav", "50%", "a+b@c:d"}
        << QByteArray("lame -h --tt=a,b /music/x_1.wav 50% a+b@c:d") << ShellQuoting::OneLine;
    QTest::newRow("empty word") << Words{"lame", ""} << QByteArray("lame ''")
                                << ShellQuoting::OneLine;
    QTest::newRow("blank") << Words{"a b"} << QByteArray("'a b'") << ShellQuoting::OneLine;
    // Nothing can be escaped inside single quotes, so the quoting is closed, \' added outside, and
    // the quoting opened again: 'it' then \' then 's'.
    QTest::newRow("single quote") << Words{"it's"} << QByteArray(R"('it'\''s')")
                                  << ShellQuoting::OneLine;
    QTest::newRow("shell characters")
        << Words{"$x", "~", "*", "#c"} << QByteArray("'$x' '~' '*' '#c'") << ShellQuoting::OneLine;
    // A shell would read a bare A=1 in first place as a variable assignment and not as the
    // program. In second place b=2 is a plain argument.
    QTest::newRow("assignment in first place")
        << Words{"A=1", "b=2"} << QByteArray("'A=1' b=2") << ShellQuoting::OneLine;
    QTest::newRow("no words") << Words{} << QByteArray() << ShellQuoting::OneLine;
    // OneLine switches to bash's $'...' form for words with control characters: newline, tab and
    // carriage return get their letters, and 0x7f becomes the octal \177.
    QTest::newRow("control characters as escapes, so the line stays one line")
        << Words{"a\nb", "\tc\r", "d\x7f"} << QByteArray(R"($'a\nb' $'\tc\r' $'d\177')")
        << ShellQuoting::OneLine;
    // Octal escapes are written with three digits, the most bash reads, so the "1" after \033 and
    // the "7" after \001 stay characters of their own. The C++ literals are split for a like
    // reason: a hex escape would swallow the digits that follow.
    QTest::newRow("escape followed by a digit")
        << Words{"\x1b"
                 "1m\x01"
                 "7"}
        << QByteArray(R"($'\0331m\0017')") << ShellQuoting::OneLine;
    // In the $'...' form a backslash is special, so both the quote and the backslash are escaped
    // in place, unlike in plain single quotes.
    QTest::newRow("quote and backslash beside a control character")
        << Words{"it's\\\n"} << QByteArray(R"($'it\'s\\\n')") << ShellQuoting::OneLine;
    QTest::newRow("bytes above ASCII stay as they are")
        << Words{"caf\xe9\n"} << QByteArray("$'caf\xe9\\n'") << ShellQuoting::OneLine;
    QTest::newRow("assignment with a control character in first place")
        << Words{"A=\n"} << QByteArray(R"($'A=\n')") << ShellQuoting::OneLine;
    // Posix quoting leaves the newline as it is, so the result may span several lines and is no
    // good where one line is required.
    QTest::newRow("POSIX quoting keeps control characters inside single quotes")
        << Words{"a\nb", "it's\t"} << QByteArray("'a\nb' 'it'\\''s\t'") << ShellQuoting::Posix;
}

void TestCommandTemplate::shellQuote()
{
    QFETCH(Words, words);
    QFETCH(QByteArray, expected);
    QFETCH(ShellQuoting, quoting);

    QCOMPARE(shellCommandLine(words, quoting), expected);
}

void TestCommandTemplate::shellRoundTrip_data()
{
    // Has to come first: it adds the "name" column that the rows below fill.
    nameStaysOneWord_data();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("glob and home") << QByteArray("~/*.wav");
    QTest::newRow("comment and history") << QByteArray("#!x");
    QTest::newRow("braces and redirection") << QByteArray("{a,b}>c<d|e&f");
    QTest::newRow("only quotes") << QByteArray(R"('"''")");
    QTest::newRow("terminal escape") << QByteArray("\x1b]0;title\x07\x1b[31mred");
    QTest::newRow("commands on lines of their own") << QByteArray("take1\ntouch PWNED\n.wav");
    QTest::newRow("control character before a digit") << QByteArray("\x01"
                                                                    "7\x1b"
                                                                    "1");
    // Collects the bytes 0x01 to 0x1f. NUL is left out because no shell argument can hold it, and
    // the test uses it to mark the end of each output field.
    QByteArray everyControl;
    for (char c = 1; c < 0x20; ++c)
        everyControl += c;
    QTest::newRow("every control character") << everyControl + "\x7f'\\";
}

// Lets a real shell parse the quoted line and compares the arguments it passes on with the
// originals, byte for byte.
void TestCommandTemplate::shellRoundTrip()
{
    QFETCH(QByteArray, name);

    // One line for bash; plain quotes for Debian's sh (dash), which reads no $'...'. The line goes
    // to the shell through a file: a QProcess argument is a QString and would not carry invalid
    // UTF-8.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // printf uses its format again for each further argument and writes a NUL after it. The name
    // "a b" must come back as "a b", NUL, "xa b", NUL; a word that broke apart would show as an
    // extra field. The second argument tries the same name where it does not begin the word.
    const Words command{"printf", "%s\\0", name, "x" + name};
    for (const auto &[shellName, quoting] : {std::pair(u"bash"_s, ShellQuoting::OneLine),
                                             std::pair(u"/bin/sh"_s, ShellQuoting::Posix)}) {
        const QByteArray line = shellCommandLine(command, quoting);
        if (quoting == ShellQuoting::OneLine)
            QVERIFY(!line.contains('\n') && !line.contains('\r'));
        QFile script(dir.filePath(u"line.sh"_s));
        // WriteOnly empties the file, so the second pass does not run the first shell's line
        // again. Closing it below flushes the line before the shell reads it.
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(line + '\n');
        script.close();

        QProcess shell;
        shell.start(shellName, {script.fileName()});
        // Also false if the shell could not be started, so the test needs bash on the search path
        // as well as /bin/sh.
        QVERIFY(shell.waitForFinished(30000));
        // A shell can complain about part of a line and still exit with 0, so its error output
        // must be empty too.
        QCOMPARE(shell.readAllStandardError(), QByteArray());
        QCOMPARE(shell.exitCode(), 0);
        QCOMPARE(shell.readAllStandardOutput(), name + '\0' + 'x' + name + '\0');
    }
}

void TestCommandTemplate::albumCommandWords_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<Words>("mp3Paths");
    QTest::addColumn<Words>("expected");

    // The blank, the single quote and the byte 0xff must all arrive unchanged, since the results
    // are arguments and not shell text.
    const Words two{"/out/Live/a b.mp3", "/out/Live/it's \xff.mp3"};
    QTest::newRow("each MP3 one argument")
        << QByteArray("mp3gain -a %F") << two
        << Words{"mp3gain", "-a", "/out/Live/a b.mp3", "/out/Live/it's \xff.mp3"};
    // A word that holds %F is repeated whole for each MP3, with the text around it. Words without
    // %F appear once and keep their place.
    QTest::newRow("a word around %F repeats for each MP3")
        << QByteArray("tool --in=%F: -x") << two
        << Words{"tool", "--in=/out/Live/a b.mp3:", "--in=/out/Live/it's \xff.mp3:", "-x"};
    // The single-quoted script is one word, so "$@" and "$0" are left for sh while %a is filled
    // in. sh -c takes the next word, here %o, as $0, so the list goes to "/out/Live/Live.m3u".
    QTest::newRow("the directory's placeholders as for the encoder")
        << QByteArray(R"(sh -c 'ls "$@" > "$0%a.m3u"' %o "%p|%P" %F)") << Words{"/out/Live/x.mp3"}
        << Words{"sh",
                 "-c",
                 R"(ls "$@" > "$0Live.m3u")",
                 "/out/Live/",
                 "/rec/Live/|/rec/Live/",
                 "/out/Live/x.mp3"};
    // Two MP3s give two words, not four: all %F in one word stand for the same file.
    QTest::newRow("twice in a word, the same MP3 each time")
        << QByteArray("%F=%F") << Words{"/o/1.mp3", "/o/2.mp3"}
        << Words{"/o/1.mp3=/o/1.mp3", "/o/2.mp3=/o/2.mp3"};
    QTest::newRow("a percent sign before it stays")
        << QByteArray("%%F") << Words{"/o/1.mp3"} << Words{"%/o/1.mp3"};
    QTest::newRow("a name that holds %F is not expanded again")
        << QByteArray("echo %a %F") << Words{"/o/100%F%p.mp3"}
        << Words{"echo", "Live", "/o/100%F%p.mp3"};
}

void TestCommandTemplate::albumCommandWords()
{
    QFETCH(QByteArray, templateText);
    QFETCH(Words, mp3Paths);
    QFETCH(Words, expected);

    TemplateValues values;
    values.directory = "/rec/Live/";
    values.mp3Directory = "/out/Live/";
    values.album = "Live";
    // Split, check, then expand: the check sees the words while %F is still in them, and an empty
    // string from albumCommandProblem() means no objection.
    const TemplateWords words = SplitCommandTemplate(templateText, u"album command");
    QVERIFY(words.ok());
    QCOMPARE(albumCommandProblem(words), QString());
    QCOMPARE(ExpandAlbumCommandWords(words, values, mp3Paths), expected);
}

// The tests need no display, so a QCoreApplication is enough. The class with Q_OBJECT is declared
// in this .cpp, which is why the moc output is included below.
QTEST_GUILESS_MAIN(TestCommandTemplate)
#include "tst_command_template.moc"
