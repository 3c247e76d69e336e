/*
 * Checks what can be told about an encoder command before anything runs: problems in its template,
 * the command line for the first wave, the number of tracks and the tags. The command tests build
 * a small album directory with waves and a track list, fill a RunOptions by hand and compare the
 * complete result. Directory, output and list are real paths under a temporary directory, but no
 * encoder is started. The tests hold no state between them, as each makes its own directory.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "engine/command/template_problems.h"
#include "engine/plan/command_preview.h"
#include "engine/plan/run_options.h"
#include "engine/plan/template_values.h"
#include "engine/plan/track_list_lookups.h"

using namespace Qt::StringLiterals;

class TestCommandPreview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void problems_data();
    void problems();
    void firstCommand_data();
    void firstCommand();
    void trackTotal_data();
    void trackTotal();
    void tagsFromTheTemplateValues_data();
    void tagsFromTheTemplateValues();
};

// The lists are compared whole, so the order of the messages counts as well as their text.
void TestCommandPreview::problems_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<QStringList>("expected");
    const QString noMp3 = u"No %m or %M: Cantorel would never find the MP3."_s;
    // sh stands in for an encoder because it can be expected on PATH on any Unix system; the
    // lookup of the program then adds no message of its own.
    QTest::newRow("every placeholder known, program on PATH")
        << QByteArray(R"(sh -c "%w %W %m %M %p %P %o %b %k %t %n %a")") << QStringList();
    QTest::newRow("the MP3's name alone is enough") << QByteArray("sh %w %M") << QStringList();
    QTest::newRow("unbalanced quote, nothing else wrong")
        << QByteArray(R"(sh "%w" "%m)")
        << QStringList{u"Unbalanced double quote in the encoder template."_s};
    // Each unknown letter is reported once, in order of first appearance, although %x occurs
    // twice. A percent sign before a blank, as in "50% ", or before another percent sign is not
    // reported.
    QTest::newRow("unknown letters, each named once")
        << QByteArray("sh %x %w %m %x %Q 50% %%")
        << QStringList{u"%x is no placeholder; it stays as it is."_s,
                       u"%Q is no placeholder; it stays as it is."_s};
    QTest::newRow("no MP3") << QByteArray("sh %w") << QStringList{noMp3};
    // "%%m" expands to "%" and the MP3; a percent sign before a known letter is no escape.
    QTest::newRow("percent before the MP3") << QByteArray("sh %w %%m") << QStringList();
    // A bare name is searched on PATH, while one with a slash, as in the next row, is tested as a
    // path. The two cases have different messages.
    QTest::newRow("program not on PATH")
        << QByteArray("no-such-encoder-here %w %m")
        << QStringList{u"The program no-such-encoder-here is not on PATH."_s};
    QTest::newRow("program path that cannot run")
        << QByteArray("/nonexistent/lame %w %m")
        << QStringList{u"The program /nonexistent/lame cannot be run."_s};
    // What %p stands for is known only once a wave is chosen, so there is no program to look for
    // yet.
    QTest::newRow("program from a placeholder is not looked up")
        << QByteArray("%p/enc %w %m") << QStringList();
    // Blanks alone count as empty. The missing MP3 is reported as well, and comes first.
    QTest::newRow("empty") << QByteArray("  ")
                           << QStringList{noMp3, u"The encoder template is empty."_s};
}

void TestCommandPreview::problems()
{
    QFETCH(QByteArray, templateText);
    QFETCH(QStringList, expected);
    QCOMPARE(templateProblems(templateText), expected);
}

void TestCommandPreview::firstCommand_data()
{
    QTest::addColumn<QStringList>("waves");
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<bool>("useTranslation");
    QTest::addColumn<QByteArray>("outputDirectory");
    // DIR stands for the directory (named "Album 1"), OUT for the output directory.
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("failure");
    // Track01.WAV is given second but must be the one previewed, which shows that the waves are
    // put in order rather than taken as they come.
    const QStringList waves{u"track02.wav"_s, u"Track01.WAV"_s};
    // Without a list the title is the wave's name without its extension, the number 01 is written
    // as 1, and the album is the directory's name. Only arguments that need it are quoted: Track01
    // stays bare, 'Album 1' does not.
    QTest::newRow("first wave in listing order, default MP3 name, tags")
        << waves << QByteArray(R"(lame -b %k --tt "%t" --tn "%n" --tl "%a" "%w" "%m")") << false
        << QByteArray()
        << QByteArray("lame -b 128 --tt Track01 --tn 1 --tl 'Album 1' "
                      "'DIR/Track01.WAV' 'DIR/Track01.mp3'")
        << QString();
    // %t keeps the title as the list has it, colon included, while %M gives the file name made
    // from it, where the colon is an underscore.
    QTest::newRow("title from the track list")
        << waves << QByteArray(R"(enc "%t" "%M")") << true << QByteArray()
        << QByteArray("enc 'First: Song' 'First_ Song.mp3'") << QString();
    QTest::newRow("output directory")
        << waves << QByteArray(R"(enc "%o" "%m")") << false << QByteArray("OUT")
        << QByteArray("enc OUT/ OUT/Track01.mp3") << QString();
    // No wave is not a failure: name, command line and message all stay empty.
    QTest::newRow("no wave file") << QStringList() << QByteArray("enc %w %m") << false
                                  << QByteArray() << QByteArray() << QString();
    // The wave is already chosen when the splitting fails, so waveName is set even here, next to
    // an empty command line.
    QTest::newRow("template that cannot be split")
        << waves << QByteArray(R"(enc "%w)") << false << QByteArray() << QByteArray()
        << u"Unbalanced double quote in the encoder template."_s;
}

void TestCommandPreview::firstCommand()
{
    QFETCH(QStringList, waves);
    QFETCH(QByteArray, templateText);
    QFETCH(bool, useTranslation);
    QFETCH(QByteArray, outputDirectory);
    QFETCH(QByteArray, expected);
    QFETCH(QString, failure);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString directory = root.path() + u"/Album 1"_s;
    // This creates the album directory along with Sub, which stands among the waves and must not
    // be taken for one.
    QVERIFY(QDir().mkpath(directory + u"/Sub"_s));
    for (const QString &wave : waves) {
        QFile file(directory + u'/' + wave);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFile list(directory + u"/songs.txt"_s);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("First: Song\nSecond\n");
    // Closing writes out the buffered lines; the preview opens the list by its name and would
    // otherwise find it empty.
    list.close();

    RunOptions options;
    options.directory = QFile::encodeName(directory);
    options.commandTemplate = templateText;
    options.useTranslation = useTranslation;
    options.translationFile = "songs.txt";
    options.prefix = "track";
    // The output directory is never created here, so the preview has to work from its name alone.
    const QByteArray output = QFile::encodeName(root.path() + u"/out"_s);
    // The column holds only the word OUT as a flag; the real path exists only at run time and is
    // put into the expected text below.
    if (!outputDirectory.isEmpty())
        options.outputDirectory = output;

    const CommandPreview preview = previewFirstCommand(options);
    QCOMPARE(preview.waveName, waves.isEmpty() ? QByteArray() : QByteArray("Track01.WAV"));
    // The replacing is done on a copy, with DIR and OUT giving way to this run's paths.
    QCOMPARE(
        preview.commandLine,
        QByteArray(expected).replace("DIR", QFile::encodeName(directory)).replace("OUT", output));
    QCOMPARE(preview.failure, failure);
}

// The titles in the list decide the total when there are any; otherwise the waves with a number
// after the prefix are counted.
void TestCommandPreview::trackTotal_data()
{
    QTest::addColumn<bool>("useList");
    QTest::addColumn<QByteArray>("list"); // empty: no list at all
    QTest::addColumn<QByteArrayList>("waves");
    QTest::addColumn<std::optional<int>>("expected");

    // Three of the four are numbered: Track3.wav matches the prefix in spite of its capital, and
    // intro.wav does not match at all.
    const QByteArrayList waves{"track01.wav", "track02.wav", "Track3.wav", "intro.wav"};
    QTest::newRow("the list's titles")
        << true << QByteArray("1. One\r\n2. Two\r\n3. Three\r\n4. Four\r\n5. Five\r\n") << waves
        << std::optional(5);
    // Only "One" and "Four" remain as titles, so the total is 2, not the number of lines or the
    // highest marker.
    QTest::newRow("lines that hold only a marker or blanks are no titles")
        << true << QByteArray("1. One\n2.\n   \n4. Four\n\n") << waves << std::optional(2);
    // The length is given because the text holds zero bytes, at which the constructor would
    // otherwise stop. The literal is split before A, which is a hex digit and would be drawn into
    // the escape.
    QTest::newRow("UTF-16 list") << true
                                 << QByteArray("\xff\xfe"
                                               "A\0\n\0B\0\n\0",
                                               10)
                                 << waves << std::optional(2);
    QTest::newRow("no list: the numbered waves")
        << true << QByteArray() << waves << std::optional(3);
    QTest::newRow("a list without titles: the numbered waves")
        << true << QByteArray("\n\n") << waves << std::optional(3);
    QTest::newRow("list not used") << false << QByteArray("1. One\n") << waves << std::optional(3);
    // An unknown total is an empty optional, not 0.
    QTest::newRow("nothing numbered")
        << false << QByteArray() << QByteArrayList{"intro.wav"} << std::optional<int>();
}

void TestCommandPreview::trackTotal()
{
    QFETCH(bool, useList);
    QFETCH(QByteArray, list);
    QFETCH(QByteArrayList, waves);
    QFETCH(std::optional<int>, expected);
    QTemporaryDir dir;
    // The block closes the file, and so writes it out, before the total is taken. With an empty
    // list no file is made at all.
    if (!list.isEmpty()) {
        QFile file(dir.filePath(u"songs.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(list);
    }
    RunOptions options;
    options.useTranslation = useList;
    options.translationFile = "songs.txt";
    options.prefix = "track";
    QCOMPARE(trackTotalFor(options, QFile::encodeName(dir.path()) + '/', waves), expected);
}

// In the tags 0 means not known, both for the track and for the total.
void TestCommandPreview::tagsFromTheTemplateValues_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<std::optional<int>>("total");
    QTest::addColumn<int>("track");
    QTest::addColumn<int>("trackTotal");

    QTest::newRow("number and total") << QByteArray("3") << std::optional(12) << 3 << 12;
    QTest::newRow("total unknown") << QByteArray("3") << std::optional<int>() << 3 << 0;
    // Fewer titles than the number: the total would be wrong, so it is left out.
    QTest::newRow("total below the number") << QByteArray("13") << std::optional(12) << 13 << 0;
    // Without a track number the total is dropped too, even though it is known.
    QTest::newRow("no number") << QByteArray() << std::optional(12) << 0 << 0;
}

void TestCommandPreview::tagsFromTheTemplateValues()
{
    QFETCH(QByteArray, number);
    QFETCH(std::optional<int>, total);
    QFETCH(int, track);
    QFETCH(int, trackTotal);
    TemplateValues values;
    // The values hold UTF-8 bytes and the tags hold decoded text. The final e is a literal of its
    // own because it would otherwise count as a hex digit of the escape before it.
    values.title = "Gr\xc3\xb6\xc3\x9f"
                   "e";
    values.trackNumber = number;
    values.album = "Album One";
    const Mp3Tags tags = mp3TagsFrom(values, total);
    QCOMPARE(tags.title, u"Größe"_s);
    QCOMPARE(tags.album, u"Album One"_s);
    QCOMPARE(tags.track, track);
    QCOMPARE(tags.trackTotal, trackTotal);
}

QTEST_APPLESS_MAIN(TestCommandPreview)
#include "tst_command_preview.moc"
