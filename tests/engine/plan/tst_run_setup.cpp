/*
 * Checks how a StoredSetup and a directory become the RunOptions of a run, and which sentence
 * comes back when such options cannot make a run. The first test fills a setup by hand and
 * compares the options with it field by field. The second is driven by a table: for each row it
 * makes a real directory in a scratch place, builds options around it and compares the answer with
 * the row's expected text.
 */
#include "engine/plan/run_setup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "process/processors.h"
#include "settings/settings_store.h"

using namespace Qt::StringLiterals;

// QTest calls runProblem_data() first to fill a table, then runs runProblem() once for each of its
// rows.
class TestRunSetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storedSetupBecomesTheRunsOptions();
    void runProblem_data();
    void runProblem();
};

// The window and the command line both start from this: every stored value reaches the run.
void TestRunSetup::storedSetupBecomesTheRunsOptions()
{
    StoredSetup setup;
    // An index, not a rate: the options below must carry 320000 for 13.
    setup.bitRateIndex = 13;
    setup.startDirectory = u"/elsewhere"_s;
    setup.translationFilename = u"Titel.txt"_s;
    setup.waveFilePrefix = u"Spur"_s;
    setup.waveFileSuffix = u"-a"_s;
    setup.encoderString = u"lame -b %k \"%w\" \"%m\""_s;
    setup.useTranslationFile = false;
    setup.countWaves = false;
    setup.jobs = 3;
    setup.skipEncoded = true;
    // The accented letter shows the conversion to bytes: U+00E9 must arrive as the two UTF-8 bytes
    // C3 A9.
    setup.outputDirectory = u"/srv/mp3 \u00e9"_s;
    setup.writeTags = false;
    setup.albumCommand = u"mp3gain -a %F"_s;

    const RunOptions options = runOptionsFor("/music", setup);
    QCOMPARE(options.directory, QByteArray("/music"));
    QCOMPARE(options.bitrate, QByteArray("320000"));
    QCOMPARE(options.translationFile, QByteArray("Titel.txt"));
    QCOMPARE(options.prefix, QByteArray("Spur"));
    QCOMPARE(options.suffix, QByteArray("-a"));
    QCOMPARE(options.commandTemplate, QByteArray("lame -b %k \"%w\" \"%m\""));
    QVERIFY(!options.useTranslation);
    QVERIFY(!options.countEnabled);
    QCOMPARE(options.jobs, 3);
    QVERIFY(options.skipEncoded);
    QVERIFY(!options.writeTags);
    QCOMPARE(options.outputDirectory, QByteArray("/srv/mp3 \xc3\xa9"));
    QCOMPARE(options.albumCommand, QByteArray("mp3gain -a %F"));
    // Not stored: a run recurses and deletes only when asked.
    QVERIFY(!options.recurse);
    QVERIFY(!options.deleteWaveFiles);

    // A stored 0 is not passed on as 0 but as what encoderSlots(0) gives, so the expectation calls
    // the same function instead of naming a number.
    setup.jobs = 0;
    QCOMPARE(runOptionsFor("/music", setup).jobs, encoderSlots(0));
}

void TestRunSetup::runProblem_data()
{
    QTest::addColumn<QByteArray>("commandTemplate");
    QTest::addColumn<QString>("output"); // relative to the scratch directory; empty: none
    QTest::addColumn<QByteArray>("albumCommand");
    QTest::addColumn<QString>("problem");

    const QByteArray lame = "lame \"%w\" \"%m\"";
    QTest::newRow("a template that works") << lame << QString() << QByteArray() << QString();
    QTest::newRow("an open quote") << QByteArray("lame \"%w") << QString() << QByteArray()
                                   << u"Unbalanced double quote in the encoder template."_s;
    QTest::newRow("no template") << QByteArray("  ") << QString() << QByteArray()
                                 << u"The encoder template is empty."_s;
    // Template, output tree and album command are all wrong here; the template's sentence must be
    // in the answer.
    QTest::newRow("the template is said first")
        << QByteArray("") << u"tree/mp3"_s << QByteArray("x %w")
        << u"The encoder template is empty."_s;
    QTest::newRow("an output tree inside the tree")
        << lame << u"tree/mp3"_s << QByteArray() << u"lies inside"_s;
    QTest::newRow("an album command of the directory's placeholders")
        << lame << QString() << QByteArray("sh -c 'ls \"$@\" > \"$0/%a.m3u\"' %o%%p %F")
        << QString();
    QTest::newRow("an album command of blanks is none")
        << lame << QString() << QByteArray(" \t") << QString();
    QTest::newRow("an album command with an open quote")
        << lame << QString() << QByteArray("mp3gain '%F")
        << u"Unbalanced single quote in the album command."_s;
    // %t stands twice in the command but is named once, and the names come in the order of their
    // first use.
    QTest::newRow("an album command with a file's placeholders")
        << lame << QString() << QByteArray("tag \"%w\" %t %F %m %t")
        << u"The album command cannot use %w, %t, %m: it runs once for a whole directory, with "
           u"%F, %p, %o and %a."_s;
    // Quotes and the backslash fall away when the command is split, so %n and %M must be found
    // although other characters stand between the sign and the letter.
    QTest::newRow("a file's placeholder however it is spelt")
        << lame << QString() << QByteArray("tag %%\"n\" %\\M") << u"cannot use %n, %M:"_s;
}

void TestRunSetup::runProblem()
{
    QFETCH(QByteArray, commandTemplate);
    QFETCH(QString, output);
    QFETCH(QByteArray, albumCommand);
    QFETCH(QString, problem);

    QTemporaryDir scratch;
    QVERIFY(QDir(scratch.path()).mkpath(u"tree"_s));
    RunOptions options;
    options.directory = QFile::encodeName(scratch.filePath(u"tree"_s));
    options.commandTemplate = commandTemplate;
    options.albumCommand = albumCommand;
    options.dryRun = true;
    if (!output.isEmpty())
        options.outputDirectory = QFile::encodeName(scratch.filePath(output));

    // The leading colons are needed: inside this method the bare name means the test itself, not
    // the function under test.
    const QString found = ::runProblem(options);
    // A row without a problem needs an empty answer; any other row may give just a part of the
    // sentence.
    if (problem.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
}

QTEST_APPLESS_MAIN(TestRunSetup)
#include "tst_run_setup.moc"
