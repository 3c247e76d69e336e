/*
 * Checks the encoding jobs that a recursive dry run of cantorel prints and GNU parallel then
 * executes, here on the local machine, and the `job` command run directly. init() makes a fresh
 * scratch tree at m_root for each data row; startPipeline() and runCantorel() write a small sh
 * script there and run it with a home inside that tree. The tests then compare exit statuses,
 * standard error, directory listings and MP3 tags with what they expect. Paths travel as raw bytes
 * through the helpers, because one directory entry of the test tree is not valid UTF-8.
 */
#include <algorithm>
#include <optional>
#include <csignal>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <fileref.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <tag.h>

#include "engine/command/command_template.h"
#include "engine/command/shell_quoting.h"
#include "engine/media/replaygain_tags.h"
#include "tests/helpers/audio_files.h"
#include "tests/helpers/test_files.h"

using namespace Qt::StringLiterals;

namespace {

// Looks at the entry itself with lstat, so a symbolic link counts as present even when its target
// is gone.
bool exists(const QByteArray &path)
{
    struct stat status;
    return ::lstat(path.constData(), &status) == 0;
}

// Opens by the path's bytes, since QFile's own names are QStrings and would not carry a name that
// is not UTF-8. A file that cannot be opened reads as empty, so callers that need to tell the two
// apart ask exists() first or check the content.
QByteArray readFile(const QByteArray &path)
{
    QFile file;
    // AutoCloseHandle hands the descriptor to the QFile, which closes it when it goes out of
    // scope.
    if (const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return {};
    return file.readAll();
}

// The names in a directory, hidden ones too, sorted.
QList<QByteArray> entries(const QByteArray &directory)
{
    QList<QByteArray> names;
    // A directory that cannot be opened gives an empty list, the same as an empty directory.
    if (DIR *stream = ::opendir(directory.constData())) {
        while (const dirent *entry = ::readdir(stream)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(stream);
    }
    // readdir promises no order. The comparison goes by bytes, so capitals come before small
    // letters: "Album two" sorts ahead of "it's" and "plain".
    std::sort(names.begin(), names.end());
    return names;
}

// Drops the names that start with a dot and keeps the order of the rest. Comparing the result with
// the full list, as the tests do, fails as soon as one hidden entry exists.
QList<QByteArray> visible(const QList<QByteArray> &names)
{
    QList<QByteArray> shown;
    for (const QByteArray &name : names) {
        if (!name.startsWith('.'))
            shown.append(name);
    }
    return shown;
}

// The waves of every pipeline test: names that a shell, a NUL-ended list and parallel must all
// carry intact, in a directory and below it, and one wave that lame refuses.
struct Wave
{
    QByteArray directory; // below the tree, "" or ending in "/"
    QByteArray baseName;
    // Anything but 1 marks the wave as the one that lame refuses; pipelineDoesEachWavesWholeJob()
    // reads it that way, so another multichannel wave added to the list would be expected to fail
    // too.
    quint16 channels = 1;
};
// Eight waves, three at the top and five in "Album two", with exactly one refused. The tests
// depend on these numbers: one failed job per pipeline run, and a track total of 2 from track01
// and track02.
const QList<Wave> &treeWaves()
{
    static const QList<Wave> waves{{"", "plain"},
                                   {"", "it's \"quoted\" here"},
                                   {"", "line\nbreak"},
                                   {"Album two/", "\xff\xfe not UTF-8"},
                                   {"Album two/", "second"},
                                   {"Album two/", "track01"},
                                   {"Album two/", "track02"},
                                   {"Album two/", "refused", 3}};
    return waves;
}

} // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around each data row, so no row sees
// the files of another. The _data functions run before init() and therefore cannot use path() for
// the row's own directory.
class TestManyMachines : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void pipelineDoesEachWavesWholeJob_data();
    void pipelineDoesEachWavesWholeJob();
    void secondPipelineDoesOnlyWhatIsLeft();
    void killedJobLeavesNoVisibleMp3_data();
    void killedJobLeavesNoVisibleMp3();
    void jobStatusesAndTexts_data();
    void jobStatusesAndTexts();

private:
    QByteArray path(const QByteArray &relative) const { return m_root + '/' + relative; }
    QProcessEnvironment environment() const;
    // Makes the tree's waves below "music".
    void makeTree() const;
    // `cantorel encode -r -n -0 OPTIONS music | parallel -0 -S : PARALLEL`, started.
    void startPipeline(QProcess &pipeline, const QList<QByteArray> &options,
                       const QList<QByteArray> &parallelOptions = {}) const;
    // The same, waited for: parallel's exit status, the number of jobs that failed.
    int runPipeline(const QList<QByteArray> &options) const;
    // Keeps its -1 and empty text when the script could not be written or the program did not
    // finish in time, a status that no row expects.
    struct Result
    {
        int exitCode = -1;
        QByteArray err;
    };
    Result runCantorel(const QList<QByteArray> &arguments) const;

    QString m_parallel;
    QString m_lame;
    // Optional, because a QTemporaryDir makes its directory on construction and each row needs a
    // new one.
    std::optional<QTemporaryDir> m_scratch;
    QByteArray m_root;
};

void TestManyMachines::initTestCase()
{
    m_parallel = QStandardPaths::findExecutable(u"parallel"_s);
    m_lame = QStandardPaths::findExecutable(u"lame"_s);
    // A skip here, in initTestCase(), skips all the test functions and not just one.
    if (m_parallel.isEmpty() || m_lame.isEmpty())
        QSKIP("GNU parallel and lame are needed (Debian packages parallel, lame)");
    // The lines name the program `cantorel`, as installed on every host.
    QCOMPARE(QFileInfo(QStringLiteral(CANTOREL_BINARY)).fileName(), u"cantorel"_s);
}

void TestManyMachines::init()
{
    m_scratch.emplace();
    m_root = QFile::encodeName(m_scratch->path());
    makeDirectories(path("home"));
}

void TestManyMachines::cleanup()
{
    // QTemporaryDir cannot name what is not UTF-8.
    removeTree(m_root);
    // Has to follow the removal by bytes above: the destructor it runs would otherwise meet the
    // names it cannot express.
    m_scratch.reset();
}

// Points the home and configuration directories into the scratch tree, so that no stored setup of
// the user's changes a result. The directory of the built binary goes to the front of PATH, so
// that the bare `cantorel` in the scripts and in the printed lines finds this build before an
// installed one.
QProcessEnvironment TestManyMachines::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, QFile::decodeName(path("home")));
    env.insert(u"XDG_CONFIG_HOME"_s, QFile::decodeName(path("home/.config")));
    env.insert(u"SHELL"_s, u"/bin/sh"_s);
    env.insert(u"PATH"_s,
               QFileInfo(QStringLiteral(CANTOREL_BINARY)).path() + u':' + env.value(u"PATH"_s));
    return env;
}

void TestManyMachines::makeTree() const
{
    for (const Wave &wave : treeWaves()) {
        makeDirectories(path("music/" + wave.directory));
        QVERIFY(writeFile(path("music/" + wave.directory + wave.baseName + ".wav"),
                          sineWave(0.5, wave.channels)));
    }
}

void TestManyMachines::startPipeline(QProcess &pipeline, const QList<QByteArray> &options,
                                     const QList<QByteArray> &parallelOptions) const
{
    // The dry run prints its lines instead of encoding. Both sides of the pipe use -0, NUL-ended
    // lines, because the name "line\nbreak" would otherwise be split into two jobs. `-S :` names
    // the local machine as the host, which takes no ssh, and --will-cite keeps parallel's citation
    // notice out of the output.
    QByteArray script = "cantorel encode -r -n -0 --no-count";
    for (const QByteArray &option : options)
        script += ' ' + shellQuote(option);
    script += ' ' + shellQuote(path("music")) + " | " + shellQuote(QFile::encodeName(m_parallel))
              + " -0 --will-cite -S :";
    for (const QByteArray &option : parallelOptions)
        script += ' ' + shellQuote(option);
    pipeline.setProcessEnvironment(environment());
    pipeline.setWorkingDirectory(QFile::decodeName(path("home")));
    // The script's bytes go through a file: QProcess would hand arguments over as UTF-8.
    QVERIFY(writeFile(path("pipeline.sh"), script));
    pipeline.start(u"/bin/sh"_s, {QFile::decodeName(path("pipeline.sh"))});
    QVERIFY(pipeline.waitForStarted());
}

// Gives -1 when the pipeline still runs after two minutes, which no count of failed jobs can
// equal. Since sh takes a pipe's status from its last command, the number is parallel's alone; a
// dry run that failed shows only in the files its jobs did not make.
int TestManyMachines::runPipeline(const QList<QByteArray> &options) const
{
    QProcess pipeline;
    startPipeline(pipeline, options);
    if (!pipeline.waitForFinished(120000))
        return -1;
    // What the jobs said, for a count of failed jobs that comes out otherwise than expected.
    qInfo().noquote() << pipeline.readAllStandardError() << pipeline.readAllStandardOutput();
    return pipeline.exitCode();
}

TestManyMachines::Result TestManyMachines::runCantorel(const QList<QByteArray> &arguments) const
{
    // With exec the shell becomes cantorel, so the exit code and standard error read below are the
    // program's own. No working directory is set: the child starts in the test's current one,
    // which matters for relative paths.
    QByteArray script = "exec cantorel";
    for (const QByteArray &argument : arguments)
        script += ' ' + shellQuote(argument);
    QProcess process;
    process.setProcessEnvironment(environment());
    if (!writeFile(path("cantorel.sh"), script))
        return {};
    process.start(u"/bin/sh"_s, {QFile::decodeName(path("cantorel.sh"))});
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitCode(), process.readAllStandardError()};
}

void TestManyMachines::pipelineDoesEachWavesWholeJob_data()
{
    QTest::addColumn<QList<QByteArray>>("options");
    // The tree's path ends in a slash, as the test puts a wave's directory and name straight after
    // it.
    QTest::addColumn<QByteArray>("mp3Tree");

    QTest::newRow("a job per file")
        << QList<QByteArray>{"--as-jobs", "--prefix", "track"} << QByteArray("music/");
    QTest::newRow("a job per file, deleting")
        << QList<QByteArray>{"--as-jobs", "-d"} << QByteArray("music/");
    QTest::newRow("a job per file into an output tree")
        << QList<QByteArray>{"--as-jobs", "-d", "-o", "library"} << QByteArray("library/");
    QTest::newRow("a job per directory, deleting")
        << QList<QByteArray>{"--as-directory-jobs", "-d"} << QByteArray("music/");
    QTest::newRow("a job per directory into an output tree")
        << QList<QByteArray>{"--as-directory-jobs", "-o", "library"} << QByteArray("library/");
}

void TestManyMachines::pipelineDoesEachWavesWholeJob()
{
    QFETCH(QList<QByteArray>, options);
    QFETCH(QByteArray, mp3Tree);
    makeTree();
    // The output tree is given relative to where the dry run starts; the lines carry it whole.
    for (QByteArray &option : options) {
        // The row could only hold a placeholder, as m_root is not yet set for it when the rows are
        // built.
        if (option == "library")
            option = path("library");
    }
    // Read before "--no-translate" is appended below, which changes options itself.
    const bool deleting = options.contains("-d");

    // The wave lame refuses fails its job; parallel's status counts the failed jobs.
    QCOMPARE(runPipeline(options << "--no-translate"), 1);

    for (const Wave &wave : treeWaves()) {
        const QByteArray name = wave.directory + wave.baseName;
        const QByteArray mp3 = path(mp3Tree + name + ".mp3");
        const bool refused = wave.channels != 1;
        // A wave goes only when deletion was asked for and its MP3 was made: under -d plain.wav
        // must be gone, while refused.wav must still be there.
        QVERIFY2(exists(path("music/" + name + ".wav")) == (refused || !deleting),
                 name.constData());
        if (refused) {
            QVERIFY2(!exists(mp3), name.constData());
            continue;
        }
        QVERIFY2(startsWithMpegAudio(readFile(mp3)), name.constData());
        // The default template's tags: the wave's name as title, its directory's as album.
        const TagLib::FileRef tagged(mp3.constData());
        QVERIFY2(!tagged.isNull() && tagged.tag(), name.constData());
        // "Album two/" loses its slash and gives the album "Album two"; a wave at the top takes
        // the name of the tree's own directory, "music".
        const QByteArray album = wave.directory.isEmpty() ? "music" : wave.directory.chopped(1);
        QCOMPARE(QByteArray(tagged.tag()->album().toCString(true)), album);
        // Decoding puts a replacement character in place of bytes that are not UTF-8, so "\xff\xfe
        // not UTF-8" has no exact title to compare with and is left out.
        if (!QString::fromUtf8(wave.baseName).contains(QChar::ReplacementCharacter))
            QCOMPARE(QByteArray(tagged.tag()->title().toCString(true)), wave.baseName);
        // The total counts the directory's numbered waves, whichever host encoded each.
        if (wave.baseName.startsWith("track")) {
            // track01 must carry "1/2" and track02 "2/2": the last digit of the name, then the two
            // numbered waves of "Album two". A file without the tag yields an empty list, which
            // fails the check below rather than dereferencing null.
            TagLib::MPEG::File file(mp3.constData());
            const TagLib::ID3v2::FrameList track = file.ID3v2Tag()
                                                       ? file.ID3v2Tag()->frameListMap()["TRCK"]
                                                       : TagLib::ID3v2::FrameList();
            QVERIFY2(!track.isEmpty(), name.constData());
            QCOMPARE(QByteArray(track.front()->toString().toCString(true)),
                     wave.baseName.right(1) + "/2");
        }
    }
    // Each MP3 carries its track's loudness; a directory's line measures its album too, and every
    // MP3 of the directory carries the same album values. A job of one file cannot.
    const bool perDirectory = options.contains("--as-directory-jobs");
    // Collects the distinct album gains of each directory; one value per set means that its MP3s
    // agree. For jobs of one file the gain is empty throughout, and the set then holds just the
    // empty text.
    QHash<QByteArray, QSet<QString>> albumGains;
    for (const Wave &wave : treeWaves()) {
        const QByteArray mp3 = path(mp3Tree + wave.directory + wave.baseName + ".mp3");
        // Passes over the refused wave; the loop above has already required the other MP3s to
        // exist.
        if (!exists(mp3))
            continue;
        const ReplayGainFrames frames = readReplayGainFrames(mp3);
        QVERIFY2(frames.trackGain.endsWith(u" dB"_s), mp3.constData());
        QCOMPARE(frames.albumGain.isEmpty(), !perDirectory);
        albumGains[wave.directory].insert(frames.albumGain);
    }
    for (const QSet<QString> &gains : std::as_const(albumGains))
        QCOMPARE(gains.size(), 1);
    // Nothing hidden is left behind: no temporary, no lock file.
    for (const QByteArray directory : {"music", "music/Album two"}) {
        // entries() lists hidden names as well, so one leftover temporary makes the two lists
        // differ.
        const QList<QByteArray> names = entries(path(directory));
        QCOMPARE(visible(names), names);
    }
    // The whole top level is compared, in the byte order of entries(), so a wave copied along or a
    // hidden leftover would show.
    if (mp3Tree != "music/")
        QCOMPARE(entries(path("library")), (QList<QByteArray>{
                                               "Album two",
                                               "it's \"quoted\" here.mp3",
                                               "line\nbreak.mp3",
                                               "plain.mp3",
                                           }));
}

void TestManyMachines::secondPipelineDoesOnlyWhatIsLeft()
{
    makeTree();
    const QList<QByteArray> options{"--as-jobs", "--no-translate"};
    QCOMPARE(runPipeline(options), 1);
    // The identity of an MP3 that the second run has no reason to touch, compared again after it.
    struct stat kept;
    QCOMPARE(::stat(path("music/plain.mp3").constData(), &kept), 0);
    QVERIFY(::unlink(path("music/Album two/second.mp3").constData()) == 0);

    // The lines name only what is left; the same lines run again would each find their MP3
    // up to date.
    QProcess dryRun;
    dryRun.setProcessEnvironment(environment());
    dryRun.start(QStringLiteral(CANTOREL_BINARY),
                 {u"encode"_s, u"-r"_s, u"-n"_s, u"-u"_s, u"--as-jobs"_s, u"--no-translate"_s,
                  QFile::decodeName(path("music"))});
    QVERIFY(dryRun.waitForFinished(30000));
    const QByteArray lines = dryRun.readAllStandardOutput();
    // One line for the MP3 removed above and one for the refused wave, which never got one.
    // Counting newlines works without -0 because "line\nbreak" is up to date and so not listed.
    QCOMPARE(lines.count('\n'), 2);
    QVERIFY(lines.contains("/second.mp3"));
    QVERIFY(lines.contains("/refused.mp3"));

    // The refused wave fails once more, hence 1 again. These options hold no -u, yet plain.mp3
    // must come through untouched.
    QCOMPARE(runPipeline(options), 1);
    QVERIFY(startsWithMpegAudio(readFile(path("music/Album two/second.mp3"))));
    struct stat after;
    QCOMPARE(::stat(path("music/plain.mp3").constData(), &after), 0);
    // A file renamed into place would bring a new inode, and one rewritten in place a new
    // modification time; checking both covers either way of replacing it.
    QCOMPARE(after.st_ino, kept.st_ino);
    QCOMPARE(after.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);

    // A job whose MP3 is already there says so and succeeds.
    const Result again =
        runCantorel({"job", "-u", path("music/plain.wav"), path("music/plain.mp3")});
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.err, QByteArray("Skipping plain.wav: MP3 is up to date\n"));
}

void TestManyMachines::killedJobLeavesNoVisibleMp3_data()
{
    QTest::addColumn<int>("signal");
    // Whether take.wav is the only entry left in its directory, hidden ones counted.
    QTest::addColumn<bool>("temporaryRemoved");

    // Told to stop, the job ends its encoder and removes the temporary itself.
    QTest::newRow("stopped") << int(SIGTERM) << true;
    // Killed, it can do nothing: the temporary stays hidden, for the next run there to remove.
    QTest::newRow("killed") << int(SIGKILL) << false;
}

void TestManyMachines::killedJobLeavesNoVisibleMp3()
{
    QFETCH(int, signal);
    QFETCH(bool, temporaryRemoved);
    makeDirectories(path("music"));
    QVERIFY(writeFile(path("music/take.wav"), sineWave(0.5)));

    // The helper stands in for the encoder. It is told to wait for a file that this test does not
    // make, so the job is still in the middle of its encode when the signal arrives.
    const QByteArray encoder = CANTOREL_TEST_HELPER " --write %m 5000 --pid-file "
                               + path("encoder.pid") + " --wait-for " + path("never");
    QProcess pipeline;
    // With -d, the wave found at the end also shows that a job cut short does not delete its
    // source.
    startPipeline(pipeline, {"--as-jobs", "-d", "-t", encoder}, {"--joblog", path("jobs.log")});
    QTRY_VERIFY_WITH_TIMEOUT(exists(path("encoder.pid")), 60000);
    const pid_t encoderPid = pid_t(readFile(path("encoder.pid")).trimmed().toInt());
    // The encoder's parent is the job.
    const QByteArray stat = readFile("/proc/" + QByteArray::number(encoderPid) + "/stat");
    // In /proc's stat line the parent's pid follows the name in parentheses and the one-letter
    // state. From "4321 (helper) S 4300 ..." the offset of 4 after the last ')' skips ") S " and
    // leaves "4300 ...". The last parenthesis is the one sought, as the name may hold some itself.
    const pid_t jobPid = pid_t(stat.mid(stat.lastIndexOf(')') + 4).split(' ').value(0).toInt());
    // Makes sure that the pid read is the job's before a signal goes to it.
    QCOMPARE(readFile("/proc/" + QByteArray::number(jobPid) + "/comm").trimmed(),
             QByteArray("cantorel"));
    QCOMPARE(::kill(jobPid, signal), 0);
    // A killed job cannot end its encoder, which would go on waiting, so the test ends it.
    if (signal == SIGKILL)
        ::kill(encoderPid, SIGKILL);
    QVERIFY(pipeline.waitForFinished(60000));
    // The pipeline has a single job, and it counts as failed either way.
    QCOMPARE(pipeline.exitCode(), 1);

    const QList<QByteArray> names = entries(path("music"));
    QCOMPARE(visible(names), QList<QByteArray>{"take.wav"});
    QCOMPARE(names.size() == 1, temporaryRemoved);
    if (signal == SIGTERM) {
        // parallel's log has the job's own status: stopped.
        const QList<QByteArray> log = readFile(path("jobs.log")).trimmed().split('\n');
        // A heading line and one line for the single job.
        QCOMPARE(log.size(), 2);
        // The seventh tab-separated column is the exit value. 130 is the status that the job
        // itself exits with; a process that simply died of SIGTERM would be reported by a shell as
        // 128 + 15 = 143.
        QCOMPARE(log[1].split('\t').value(6), QByteArray("130"));
    }
}

// Each row holds the arguments after `job --no-translate`, whether an MP3 is made beforehand, and
// the status and complete standard error expected. The statuses fall into three groups: 0 for an
// MP3 made or already up to date, 1 for a job that failed, 2 for a command line that was refused.
void TestManyMachines::jobStatusesAndTexts_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<bool>("encodeFirst");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");

    const QByteArray helper = CANTOREL_TEST_HELPER;
    const QByteArray wave = "music/a.wav";
    const QByteArray mp3 = "out/a.mp3";
    // lame's own words reach standard error as they came; quiet, it leaves the job's alone.
    const QByteArray quietLame = "lame --quiet %w %m";
    QTest::newRow("encodes") << QList<QByteArray>{"-t", quietLame, wave, mp3} << false << 0
                             << QByteArray();
    QTest::newRow("up to date under -u") << QList<QByteArray>{"-u", wave, mp3} << true << 0
                                         << QByteArray("Skipping a.wav: MP3 is up to date\n");
    QTest::newRow("encoded again without -u")
        << QList<QByteArray>{"-t", quietLame, wave, mp3} << true << 0 << QByteArray();
    QTest::newRow("encoder fails") << QList<QByteArray>{"-t", helper + " --exit 3", wave, mp3}
                                   << false << 1 << QByteArray("Failed: a.wav (exit code 3)\n");
    QTest::newRow("encoder writes no MPEG audio")
        << QList<QByteArray>{"-t", helper + " --write %m 100", wave, mp3} << false << 1
        << QByteArray("Failed: a.wav (no MPEG audio in the MP3)\n");
    QTest::newRow("no such wave") << QList<QByteArray>{"music/b.wav", mp3} << false << 1
                                  << QByteArray("Failed: b.wav (no such wave file)\n");
    // a.wav is a file, so no directory of that name can be made to hold the MP3.
    QTest::newRow("MP3 directory cannot be made")
        << QList<QByteArray>{wave, "music/a.wav/a.mp3"} << false << 1
        << QByteArray("Failed: a.wav (cannot create the MP3's directory)\n");

    const QByteArray tryHelp = "Try 'cantorel --help' for more information.\n";
    QTest::newRow("no MP3 path") << QList<QByteArray>{wave} << false << 2
                                 << "cantorel: job needs a wave file and the path of its MP3\n"
                                        + tryHelp;
    QTest::newRow("two MP3 paths")
        << QList<QByteArray>{wave, mp3, mp3} << false << 2
        << "cantorel: job takes one wave file and one MP3 path\n" + tryHelp;
    QTest::newRow("the wave as its own MP3")
        << QList<QByteArray>{wave, wave} << false << 2
        << "cantorel: the MP3 path names the wave file itself\n" + tryHelp;
    // The trailing slash alone marks a directory here: "out" does not exist when this row runs.
    QTest::newRow("a directory as the MP3")
        << QList<QByteArray>{wave, "out/"} << false << 2
        << "cantorel: the MP3 path names a directory, not a file\n" + tryHelp;
    QTest::newRow("recursion") << QList<QByteArray>{"-r", wave, mp3} << false << 2
                               << "cantorel: --recurse does not apply to job\n" + tryHelp;
    QTest::newRow("output tree") << QList<QByteArray>{"-o", "x", wave, mp3} << false << 2
                                 << "cantorel: --output-dir does not apply to job\n" + tryHelp;
    QTest::newRow("dry run") << QList<QByteArray>{"-n", wave, mp3} << false << 2
                             << "cantorel: --dry-run does not apply to job\n" + tryHelp;
    // 100 is the first value above the permitted range.
    QTest::newRow("a track total out of range")
        << QList<QByteArray>{"--track-total=100", wave, mp3} << false << 2
        << "cantorel: invalid track total 100; use 0 to 99\n" + tryHelp;
}

void TestManyMachines::jobStatusesAndTexts()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(bool, encodeFirst);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);
    makeDirectories(path("music"));
    QVERIFY(writeFile(path("music/a.wav"), sineWave(0.5)));
    const QByteArray mp3 = path("out/a.mp3");
    // A path without a directory of its own is taken from where the job starts.
    QVERIFY(QDir::setCurrent(QFile::decodeName(m_root)));
    const QList<QByteArray> job{"job", "--no-translate"};
    // Only the status is checked: this run uses the default template, where lame may write to
    // standard error itself.
    if (encodeFirst)
        QCOMPARE(runCantorel(job + QList<QByteArray>{"music/a.wav", "out/a.mp3"}).exitCode, 0);
    // Stays all zero when there is no MP3 yet; the inode is used only after a first encode.
    struct stat before = {};
    ::stat(mp3.constData(), &before);

    const Result result = runCantorel(job + arguments);
    QCOMPARE(result.err, err);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(exists(path("music/a.wav")), true);
    // MPEG audio is expected where the job succeeded or an earlier encode left it. For the refused
    // command lines no MP3 exists, and readFile() gives empty bytes.
    QCOMPARE(startsWithMpegAudio(readFile(mp3)), exitCode == 0 || encodeFirst);
    if (encodeFirst) {
        struct stat after = {};
        ::stat(mp3.constData(), &after);
        // Under -u the MP3 must be the same file; without it the new encode must have put another
        // file in its place.
        QCOMPARE(after.st_ino == before.st_ino, arguments.contains("-u"));
    }
    // Where no output directory was made both lists are empty and still agree.
    const QList<QByteArray> written = entries(path("out"));
    QCOMPARE(visible(written), written);
}

QTEST_GUILESS_MAIN(TestManyMachines)
#include "tst_many_machines.moc"
