/*
 * Runs the built cantorel program as a child process and checks what a user would see: exit code,
 * both streams, the files left on disk and the arguments a recording helper got as the encoder.
 * init() gives each test row a new scratch directory with a home, a tree and a place for the
 * helper's log; environment() points the program's settings there. A test fills the tree, builds
 * an encoder template, starts the program through run(), runBytes(), runAsNobody() or
 * runOnTerminal(), and then reads records(). The log grows over several runs, so tests that
 * compare two runs remove it in between.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "engine/command/command_template.h"
#include "engine/command/shell_quoting.h"
#include "settings/settings_store.h"
#include "tests/helpers/audio_files.h"
#include "tests/helpers/helper_record.h"
#include "tests/helpers/programs_on_path.h"
#include "tests/helpers/test_files.h"
#include "tests/helpers/traced_calls.h"

using namespace Qt::StringLiterals;

namespace {

// The texts with the time a run took as " in T", which a test cannot know.
QByteArray withTimesAsT(QByteArray text)
{
    // Matches " in 0:01" and " in 1:02:03", but only before a full stop, comma or semicolon, so
    // "encoded in 0:01; 1 wave kept." becomes "encoded in T; 1 wave kept." The lookahead leaves
    // the punctuation in place. A changed time format in the program's end text has to be followed
    // here, or the comparisons see the raw time.
    static const QRegularExpression time(uR"( in \d+:\d\d(:\d\d)?(?=[.,;]))"_s);
    // The text passes through UTF-16 and back, so bytes that are not UTF-8 would come out changed;
    // it suits the program's status texts, not raw file names.
    return QString::fromUtf8(text).replace(time, u" in T"_s).toUtf8();
}

using Records = QList<QList<QByteArray>>;

// What runOnTerminal() brings back. The defaults stand when no pseudo-terminal could be had, and
// `shown` is filled even when the run had to be killed, so that a failing test can print it.
struct TerminalRun
{
    // False when the program was still running, or its terminal still open, after thirty seconds;
    // tests check it before the exit code, which then means nothing.
    bool ended = false;
    // Stays -1 when the program was ended by a signal, which no real exit code can equal.
    int exitCode = -1;
    // What reached the terminal; its line discipline shows each newline as "\r\n".
    QByteArray shown;
};

// The terminal a test wants: by default 80 columns wide, of type xterm, with background output
// allowed and standard output left on it.
struct TerminalSetup
{
    // Becomes the window size of the pseudo-terminal, whose height is fixed at 24 rows; a progress
    // line has to stay within it.
    unsigned short columns = 80;
    // Sets the terminal's TOSTOP flag before the program starts, as `stty tostop` does.
    bool tostop = false;
    // Standard output goes there instead of to the terminal.
    QByteArray outputFile;
    // The value of TERM; an empty one removes the variable instead of setting it to nothing.
    QByteArray term = "xterm";
};

// What one finished run left: its exit code and its two streams apart. A default one, with -1 and
// no text, stands for a run that could not be set up, timed out or crashed.
struct CliResult
{
    // No program can exit with -1, so every comparison with an expected code fails when there was
    // no normal end.
    int exitCode = -1;
    // The raw bytes, since names in them need not be UTF-8.
    QByteArray out;
    // Status texts, failures and the progress line arrive here; results such as a count or dry run
    // lines go to `out`.
    QByteArray err;
};

// A path as one shell word, from its file name bytes; a template is split by the shell's quoting
// rules, so a blank or quote in the scratch path would otherwise cut the word in two.
QByteArray quoted(const QString &text)
{
    // encodeName() gives the bytes the file system knows the path by, which is what the quoting
    // must cover.
    return shellQuote(QFile::encodeName(text));
}

// The same, as part of a template's text.
QString quotedText(const QString &text)
{
    // Decodes as UTF-8, so this is for paths that are UTF-8, such as the scratch directory's;
    // templates with other bytes are built as QByteArray and go through runBytes().
    return QString::fromUtf8(quoted(text));
}

// Why a test that mounts a volume image of its own cannot run here, or empty: it needs `tools`,
// and root to mount.
QString cannotMountImage(const QStringList &tools)
{
    // The first missing tool is the one named. The callers pass the text to QSKIP, so a machine
    // without the tools skips the test instead of failing it.
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool + u" is not installed"_s;
    }
    // The effective user counts, since that is the one the kernel asks about a mount.
    if (::geteuid() != 0)
        return u"mounting a volume image needs root"_s;
    // Empty only says that nothing is known to stand in the way: the mount can still be refused,
    // in a container for instance, and the callers skip on that too.
    return {};
}

// Makes a file, a directory ("name/") or a symbolic link ("name -> target") under `root`; names
// are bytes.
void make(const QByteArray &root, const QByteArray &entry)
{
    // The link form is looked for first: "sub/back -> .." gives the path "sub/back" and the target
    // "..". An entry without the arrow is taken whole, so a plain name must not contain " -> ".
    const qsizetype arrow = entry.indexOf(" -> ");
    const QByteArray path = root + '/' + (arrow < 0 ? entry : entry.left(arrow));
    // Everything up to the last slash is made first. For "empty/" that is already the directory
    // itself, and the call further down then finds it there.
    makeDirectories(path.left(path.lastIndexOf('/')));
    if (arrow >= 0) {
        // The four skipped bytes are " -> ". The target is stored as it stands and not looked up,
        // so a link may dangle or lead back up the tree. A failed check returns from this helper
        // only; the test goes on and is marked failed.
        QCOMPARE(::symlink(entry.mid(arrow + 4).constData(), path.constData()), 0);
    } else if (entry.endsWith('/')) {
        // The trailing slash marks a directory and is cut off before the call.
        makeDirectories(path.chopped(1));
    } else {
        // Four bytes are enough for a file that is found by its name, but not for a readable wave
        // header: use makeWave() where a run is expected to delete the wave.
        QVERIFY(writeFile(path, "RIFF"));
    }
}

// A wave with a header and no samples, at `name` below `root`: any MPEG audio proves its MP3, so
// a run with -d may delete it (a wave whose header cannot be read is kept).
void makeWave(const QByteArray &root, const QByteArray &name)
{
    // The name is taken literally here: neither an arrow nor a trailing slash has the meaning it
    // has in make().
    const QByteArray path = root + '/' + name;
    makeDirectories(path.left(path.lastIndexOf('/')));
    // Zero seconds of sound: a complete header with nothing after it, so the few bytes of audio
    // that the helper writes cannot be too short for it.
    QVERIFY(writeFile(path, sineWave(0)));
}

// The records with each encoder's hidden temporary put back as the MP3 a line run by hand would
// write: the wave's name with ".mp3" for its extension, the wave being each record's last word.
Records withDefaultMp3Names(Records records)
{
    // Works on the caller's copy. Records without a temporary pass through unchanged, so both
    // sides of a comparison may be sent through here.
    for (QList<QByteArray> &record : records) {
        // A template may use %m more than once, so each word is looked at, not just the one after
        // "--write".
        for (QByteArray &argument : record) {
            // With "T/a.wav" as the last word, "T/.cantorel-.../x.mp3" becomes "T/a.mp3": four
            // characters off, ".mp3" on. This needs the wave at the end of the record, where
            // helperTemplate() puts it, and it ignores track titles: a file renamed to "Right.mp3"
            // still shows here under its wave's name.
            if (argument.contains("/.cantorel-"))
                argument = record.last().chopped(4) + ".mp3";
        }
    }
    return records;
}

// For names that a QString cannot hold, which QFile::exists() could not ask about.
bool exists(const QByteArray &path)
{
    // lstat() looks at the entry itself, so a dangling link counts as there.
    struct stat status;
    return ::lstat(path.constData(), &status) == 0;
}

} // namespace

// The test object that Qt Test drives: each private slot is a test, and a slot ending in "_data"
// fills the table of the test it is named after, which then runs once for each row. init() and
// cleanup() enclose each of those runs, so rows share no files. The private part holds the ways to
// start the program and the paths they agree on.
class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void encoderOutcome_data();
    void encoderOutcome();
    void namesReachTheEncoderUnchanged_data();
    void namesReachTheEncoderUnchanged();
    void directoryIsTakenAsItsBytes();
    void byteValuedOptions_data();
    void byteValuedOptions();
    void linkLoopAndFifo();
    void unreadableDirectory();
    void filesCountedOnceInTheEndText_data();
    void filesCountedOnceInTheEndText();
    void albumOfTheDirectoryItself_data();
    void albumOfTheDirectoryItself();
    void waveThatCannotGoIsKept();
    void outputDirectoryThatCannotBeMadeSaysWhy();
    void firstInterruptLetsTheEncoderFinish();
    void secondInterruptEndsTheEncoder_data();
    void secondInterruptEndsTheEncoder();
    void stopNowBesideARealFailure();
    void killedRunLeavesNoShortMp3();
    void flushesComeBeforeWhatTheyGuard_data();
    void flushesComeBeforeWhatTheyGuard();
    void diskThatHangsHoldsUpNoEncoder();
    void outputTreeAndUpdate();
    void twoRunsAtOnceKeepEveryRecording();
    void caseInsensitiveVolumeKeepsBothTracks();
    void encoderOutputOnTerminalWithTostop();
    void hostileNameThroughARelayingEncoderOnATerminal();
    void countEqualsWhatEncodeHandsOver_data();
    void countEqualsWhatEncodeHandsOver();
    void usageErrors_data();
    void usageErrors();
    void jobRefusesItsWaveByAnyName_data();
    void jobRefusesItsWaveByAnyName();
    void jobsLeftOutAreTheDefault_data();
    void jobsLeftOutAreTheDefault();
    void failureShowsItsEncodersLastLines();
    void verboseTagsEachEncoderLine();
    void progressLineOnTerminal();
    void whereTheProgressLineShows_data();
    void whereTheProgressLineShows();
    void storedTemplateThatCannotBeSplit();
    void startErrorsNameTheirCause_data();
    void startErrorsNameTheirCause();
    void helpAndVersion();
    void windowWithoutDisplay_data();
    void windowWithoutDisplay();
    void commandWordBesideDirectoryOfItsName_data();
    void commandWordBesideDirectoryOfItsName();
    void windowOnThePlatformTheUserChose();
    void dryRunLinesCanBePasted();
    void presets();
    void encoderGetsAUtf8CharacterType_data();
    void encoderGetsAUtf8CharacterType();
    void bitrateOption_data();
    void bitrateOption();
    void dryRunKeepsControlCharactersInTheirCommand_data();
    void dryRunKeepsControlCharactersInTheirCommand();
    void dryRunFeedsParallelOnManyMachines();
    void quietAndVerboseTexts_data();
    void quietAndVerboseTexts();
    void statusTextsShowControlCharactersEscaped();
    void defaultsComeFromTheStoredSetup();
    void handWrittenSettingsFile_data();
    void handWrittenSettingsFile();
    void unreadableSettingsFileIsSaid();
    void settingsFifoHoldsNothingUp();
    void albumCommandOption_data();
    void albumCommandOption();

private:
    QProcessEnvironment environment() const;
    // Runs cantorel, or `program` with the arguments (cantorel's among them).
    // `cantorel ARGUMENTS` as the user nobody, who may enter the scratch directory, its home and
    // `writable` (each made open to all first).
    CliResult runAsNobody(const QStringList &arguments, const QStringList &writable = {});
    CliResult run(const QStringList &arguments, const QString &workingDirectory = {},
                  const QString &program = QStringLiteral(CANTOREL_BINARY));
    // Runs cantorel in the tree with arguments that need not be UTF-8 (QProcess would pass them as
    // UTF-8): a script hands the bytes over.
    CliResult runBytes(const QList<QByteArray> &arguments);
    // Runs cantorel with a pseudo-terminal as its standard input, output and error.
    TerminalRun runOnTerminal(const QList<QByteArray> &arguments, const TerminalSetup &setup = {});
    // The helper as an encoder template: it records its arguments, then does `actions`.
    QString helperTemplate(const QString &actions = u"--write \"%m\" 100"_s) const;
    // A shell script as the encoder template: $1 is the wave, $2 the file to write the MP3 to.
    static QString scriptTemplate(const QString &script)
    {
        // The script stands between single quotes, so it must not contain one itself; double
        // quotes are fine. The second "sh" becomes $0, which moves the wave to $1 and the MP3 to
        // $2. The text replaces "%1" alone; %w and %m are left for cantorel to expand.
        return u"sh -c '%1' sh \"%w\" \"%m\""_s.arg(script);
    }
    // Reads the log afresh at each call, so it holds the records of all encoders since the test
    // began or since the test removed the log. With several encoders at once their order is open;
    // tests that rely on it pass "-j 1" or sort.
    Records records() const { return readHelperRecords(m_log); }
    // Starts `encode -d` over the tree with an encoder that does `first`, waits for `goFile` and
    // then writes its MP3; returns once the first encoder is waiting.
    void startEncodeWithWaitingEncoder(QProcess &process, const QString &goFile,
                                       const QString &first = {});
    // The pid of the encoder that startEncodeWithWaitingEncoder started.
    pid_t waitingEncoderPid() const;
    // The tree's path as bytes, for joining with names that are not UTF-8.
    QByteArray tree() const { return QFile::encodeName(m_tree); }
    // The settings file the started program opens, for tests that write one beforehand.
    QString settingsFile() const
    {
        // Has to agree with environment(): XDG_CONFIG_HOME points to home/.config, and the user's
        // store is Cantorel/Cantorel.ini below that. Were the two to differ, a test's stored setup
        // would go unread and the program would run on its defaults.
        return m_scratch->filePath(u"home/.config/Cantorel/Cantorel.ini"_s);
    }
    // Puts raw bytes in the settings file, for contents that saving a StoredSetup would not
    // produce: lines written by hand, or no text at all.
    void writeSettingsFile(const QByteArray &contents);

    // Owns everything a test puts on disk. The home, the log and the marker files lie beside the
    // tree, not in it, so that no walk of the tree meets them.
    std::unique_ptr<QTemporaryDir> m_scratch;
    // The directory handed to cantorel in most tests, and the working directory where relative
    // names matter.
    QString m_tree;
    // The file the helper records its arguments in. It does not exist until the first encoder has
    // run, and tests take an empty records() as proof that none did.
    QString m_log;
};

// Runs before each test row. The home gets its .config but no Cantorel directory, so a test that
// writes no settings file sees the defaults for missing keys.
void TestCommandLine::init()
{
    // Replacing the pointer ends the previous row's QTemporaryDir, which removes whatever
    // cleanup() may have left of it.
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_scratch->isValid());
    QVERIFY(QDir(m_scratch->path()).mkpath(u"home/.config"_s));
    QVERIFY(QDir(m_scratch->path()).mkpath(u"tree"_s));
    m_tree = m_scratch->filePath(u"tree"_s);
    m_log = m_scratch->filePath(u"log"_s);
}

// Runs after a failed or skipped row too, so a test may return early without tidying up. A volume
// mounted inside the scratch directory must be gone by now; the tests that mount one unmount it
// through a scope guard as they return.
void TestCommandLine::cleanup()
{
    // QTemporaryDir removes by QString paths, which cannot name bytes that are not UTF-8.
    removeTree(QFile::encodeName(m_scratch->path()));
}

// The system's environment with the two variables changed that lead to the user's own files. PATH
// and the rest stay, so helpers such as strace and lame are still found. Tests that need more
// changes copy the result and edit the copy.
QProcessEnvironment TestCommandLine::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both are set: XDG_CONFIG_HOME from the system would otherwise win over the new HOME and lead
    // to the real settings.
    env.insert(u"HOME"_s, m_scratch->filePath(u"home"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, m_scratch->filePath(u"home/.config"_s));
    return env;
}

// The plain way to run the program: no terminal, both streams captured, thirty seconds at most.
// Without a working directory the child shares the test program's own.
CliResult TestCommandLine::run(const QStringList &arguments, const QString &workingDirectory,
                               const QString &program)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    CliResult result;
    // False after thirty seconds and also when the program could not be started. Both give the
    // default result, whose -1 fails the caller's check of the exit code.
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits once more so that the killed child is reaped before the QProcess goes.
        process.waitForFinished();
        return result;
    }
    // After a crash QProcess still has a number for exitCode(), which could be taken for a real
    // one; -1 keeps the two apart.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The streams are read after the end only: QProcess empties the pipes into its own buffers
    // while it waits, so a run with much output does not block.
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Root passes every permission check, so a directory made read-only stops nothing until the
// program runs as someone else. The caller has to be root, and sets the mode of the tree itself,
// which is not opened here.
CliResult TestCommandLine::runAsNobody(const QStringList &arguments, const QStringList &writable)
{
    for (const QString &path :
         QStringList{m_scratch->path(), m_scratch->filePath(u"home"_s)} + writable) {
        // QTemporaryDir makes its directory for the owner alone; without the wider mode nobody
        // could not even reach the tree below it.
        if (::chmod(QFile::encodeName(path).constData(), 0777) != 0)
            return {};
    }
    // setpriv changes the user, the group and the supplementary groups and then becomes the
    // program, so the exit code and the streams are cantorel's own. Clearing the groups matters:
    // one of root's could still grant access.
    return run(QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                           QStringLiteral(CANTOREL_BINARY)}
                   + arguments,
               {}, QStandardPaths::findExecutable(u"setpriv"_s));
}

// Replaces the whole file. It must be called before the program starts, as the settings are read
// at its start.
void TestCommandLine::writeSettingsFile(const QByteArray &contents)
{
    // init() makes only home/.config, so the Cantorel directory has to be added.
    QVERIFY(QDir().mkpath(QFileInfo(settingsFile()).path()));
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is closed, and so flushed, when the function returns; a run started afterwards sees
    // all of it.
    QCOMPARE(file.write(contents), contents.size());
}

// With actions `--write "%m" 100` the template reads `HELPER --record LOG --write "%m" 100 --
// "%w"`. Everything after "--" is there to be recorded and not acted on, which also keeps a wave's
// name from being read as an action.
QString TestCommandLine::helperTemplate(const QString &actions) const
{
    // Both paths are quoted, and the wave comes last in the record: withDefaultMp3Names() and the
    // checks on last() depend on that place.
    return QString::fromUtf8(quoted(QStringLiteral(CANTOREL_TEST_HELPER)) + " --record "
                             + quoted(m_log) + ' ')
           + actions + u" -- \"%w\""_s;
}

// All rows run with -d, so the last column tells whether the waves are still there: only a file
// that counts as encoded may lose its wave.
void TestCommandLine::encoderOutcome_data()
{
    QTest::addColumn<QString>("actions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("lastLine");
    QTest::addColumn<bool>("wavesKept");

    // `--write-audio` and not `--write`: the wave is deleted only when the MP3 holds real MPEG
    // audio.
    QTest::newRow("encoder succeeds")
        << u"--write-audio \"%m\" 100"_s << 0 << QByteArray("2 files encoded in T.") << false;
    // The encoder writes a good MP3 and then exits with 3; the exit code decides, and the wave
    // stays.
    QTest::newRow("encoder fails")
        << u"--write-audio \"%m\" 100 --exit 3"_s << 1
        << QByteArray("2 of 2 files failed. Last: b.wav (exit code 3)") << true;
    // With no actions the helper only records and exits with 0. Success without a file is a
    // failure of its own, with its own reason in the text.
    QTest::newRow("encoder writes no MP3")
        << QString() << 1 << QByteArray("2 of 2 files failed. Last: b.wav (no MP3 written)")
        << true;
}

// Checks one run over two waves from all sides: exit code, end text, encoders started and waves
// left.
void TestCommandLine::encoderOutcome()
{
    QFETCH(QString, actions);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, lastLine);
    QFETCH(bool, wavesKept);

    makeWave(tree(), "a.wav");
    makeWave(tree(), "b.wav");
    // One encoder at a time, so that b.wav is the last to fail.
    const CliResult result = run({u"encode"_s, u"-j"_s, u"1"_s, u"-d"_s, u"--no-translate"_s,
                                  u"--no-count"_s, u"-t"_s, helperTemplate(actions), m_tree});

    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(withTimesAsT(result.err.trimmed().split('\n').last()), lastLine);
    // Two records in the failing rows too: the first file's failure does not end the run.
    QCOMPARE(records().size(), 2);
    QCOMPARE(QFile::exists(m_tree + u"/a.wav"_s), wavesKept);
    QCOMPARE(QFile::exists(m_tree + u"/b.wav"_s), wavesKept);
    // The end text names only the last failure, so the line for a.wav shows that the first was
    // reported as well, when it happened.
    if (exitCode != 0)
        QVERIFY(result.err.contains("Failed: a.wav ("));
}

// Each name would change, or do something, if it were read again after it was put in the command:
// by a shell (the `touch pwned` rows), by quote handling, by a second pass over the placeholders
// ("50%m%w"), or by a decoding to text that loses the lone byte 0xe9.
void TestCommandLine::namesReachTheEncoderUnchanged_data()
{
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("blank") << QByteArray("two words.wav");
    QTest::newRow("double quote") << QByteArray("say \"hi\".wav");
    QTest::newRow("single quote") << QByteArray("it's.wav");
    QTest::newRow("command substitution") << QByteArray("$(touch pwned).wav");
    QTest::newRow("backticks") << QByteArray("`touch pwned`.wav");
    QTest::newRow("semicolon") << QByteArray("a;touch pwned.wav");
    QTest::newRow("leading dash") << QByteArray("-rf.wav");
    QTest::newRow("newline") << QByteArray("line\nbreak.wav");
    QTest::newRow("placeholder in name") << QByteArray("50%m%w.wav");
    QTest::newRow("invalid UTF-8") << QByteArray("caf\xe9.wav");
}

// The helper is made to record %m as well, so the test sees both names exactly as the encoder got
// them.
void TestCommandLine::namesReachTheEncoderUnchanged()
{
    QFETCH(QByteArray, name);

    const QByteArray path = tree() + '/' + name;
    make(tree(), name);
    const CliResult result = run({u"encode"_s, u"--no-translate"_s, u"-t"_s,
                                  helperTemplate(u"--write \"%m\" 1 -- \"%m\""_s), m_tree});

    QCOMPARE(result.exitCode, 0);
    // The encoder writes a hidden temporary beside the wave, which then becomes the MP3.
    const QByteArray mp3 = path.chopped(4) + ".mp3";
    const Records got = records();
    QCOMPARE(got.size(), 1);
    // The record is --record, the log, --write, the temporary, and so on, counted from 0, so the
    // temporary is at index 3. Its name cannot be known beforehand, so it is read from the record
    // and then used in the expected one; that %m came out the same twice is checked by this.
    const QByteArray temporary = got[0].value(3);
    QVERIFY(temporary.startsWith(tree() + "/."));
    QVERIFY(temporary.endsWith(".mp3"));
    QCOMPARE(got, (Records{{"--record", QFile::encodeName(m_log), "--write", temporary, "1", "--",
                            temporary, "--", path}}));
    // The rename took place: the final name is there and the temporary is not.
    QVERIFY(exists(mp3));
    QVERIFY(!exists(temporary));
    // A shell that had run the name's command would have left "pwned" in its working directory.
    // That could be the tree or, as run() was given no directory, the test's own; both are looked
    // at.
    QVERIFY(!QFile::exists(m_tree + u"/pwned"_s));
    QVERIFY(!QFile::exists(u"pwned"_s));
}

// Writes a one-line shell script with every argument quoted and runs it in the tree, so relative
// names in the arguments are meant from there. The exit code of the script is that of its only
// command.
CliResult TestCommandLine::runBytes(const QList<QByteArray> &arguments)
{
    const QString script = m_scratch->filePath(u"run.sh"_s);
    QFile scriptFile(script);
    if (!scriptFile.open(QIODevice::WriteOnly))
        return {};
    // The quoting carries any byte except NUL through the shell, so what cantorel receives is the
    // bytes in `arguments`.
    scriptFile.write(shellCommandLine(QList<QByteArray>{CANTOREL_BINARY} + arguments) + '\n');
    // Closed before the shell starts, or it could read an empty script.
    scriptFile.close();

    QProcess shell;
    shell.setProcessEnvironment(environment());
    shell.setWorkingDirectory(m_tree);
    shell.start(u"sh"_s, {script});
    CliResult result;
    if (!shell.waitForFinished(30000))
        return result;
    result.exitCode = shell.exitCode();
    result.out = shell.readAllStandardOutput();
    result.err = shell.readAllStandardError();
    return result;
}

// 0xfe and 0xff are both invalid in UTF-8 and decode to the same replacement character, so a
// program that looked for its directory argument by decoded text would find the prefix's value
// first.
void TestCommandLine::directoryIsTakenAsItsBytes()
{
    // Both names decode to the same text; the prefix's bytes must not be taken for the directory.
    makeWave(tree(), "d\xfe/a.wav");
    makeWave(tree(), "d\xff/b.wav");
    // The count comes first, as the encoding run deletes the wave that is to be counted.
    const CliResult counted = runBytes({"count", "--prefix", "d\xfe", "d\xff"});
    const QByteArray encoder = helperTemplate(u"--write-audio \"%m\" 100"_s).toUtf8();
    const CliResult encoded =
        runBytes({"encode", "-d", "--no-translate", "-t", encoder, "--prefix", "d\xfe", "d\xff"});

    QCOMPARE(encoded.exitCode, 0);
    const Records recorded = records();
    QCOMPARE(recorded.size(), 1);
    // The one record is for the wave in d\xff, and the checks below show the other directory's
    // wave untouched.
    QCOMPARE(recorded[0].last(), tree() + "/d\xff/b.wav");
    QVERIFY(!exists(tree() + "/d\xff/b.wav"));
    QVERIFY(exists(tree() + "/d\xfe/a.wav"));
    QCOMPARE(counted.exitCode, 0);
    QCOMPARE(counted.out, QByteArray("1\n"));
}

// Different spellings of one command line; all of them must lead to the same two encoder calls.
void TestCommandLine::byteValuedOptions_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");

    // ENCODER and TREE stand for the template and the directory; the prefix, suffix and track
    // list name are not UTF-8.
    const QByteArray prefix = "p\xe4";
    const QByteArray suffix = "\xfc";
    const QByteArray list = "liste\xe9.txt";
    QTest::newRow("values after their options") << QList<QByteArray>{
        "--prefix", prefix, "--suffix", suffix, "--trans-file", list, "-t", "ENCODER", "TREE"};
    // Only the first equals sign separates the option from its value.
    QTest::newRow("values after an equals sign")
        << QList<QByteArray>{"--prefix=" + prefix, "--suffix=" + suffix, "--trans-file=" + list,
                             "--template=ENCODER", "TREE"};
    // -r takes no value, so the t after it is read as the next option, and the rest of the
    // argument is the template.
    QTest::newRow("value glued to the short option ending a cluster") << QList<QByteArray>{
        "--prefix", prefix, "--suffix", suffix, "--trans-file", list, "-rtENCODER", "TREE"};
    // The equals sign after a short option is a separator here and not the first character of the
    // template.
    QTest::newRow("short option with an equals sign") << QList<QByteArray>{
        "--prefix", prefix, "--suffix", suffix, "--trans-file", list, "-t=ENCODER", "TREE"};
    QTest::newRow("cluster whose last option takes the next argument") << QList<QByteArray>{
        "-rt", "ENCODER", "--prefix", prefix, "--suffix", suffix, "--trans-file", list, "TREE"};
    QTest::newRow("directory after a double dash")
        << QList<QByteArray>{"--prefix", prefix, "--suffix", suffix, "--trans-file",
                             list,       "-t",   "ENCODER",  "--",   "TREE"};
    QTest::newRow("options after the directory") << QList<QByteArray>{
        "TREE", "--prefix", prefix, "--suffix", suffix, "--trans-file", list, "-t", "ENCODER"};
    // The first prefix, x\xe4, fits neither wave, so the track title could not be found if it were
    // the one that counted.
    QTest::newRow("the last of a repeated option counts")
        << QList<QByteArray>{"--prefix",     "x\xe4", "--prefix", prefix,    "--suffix", suffix,
                             "--trans-file", list,    "-t",       "ENCODER", "TREE"};
}

// Two waves differ in one byte of their prefix. Only the first has the prefix given, so only it
// gets number 1 and the title "Right"; the second keeps its own name.
void TestCommandLine::byteValuedOptions()
{
    QFETCH(QList<QByteArray>, arguments);

    // The literal is split after \xe4 because a hex escape takes all hex digits that follow:
    // "\xe401" would be read as one number.
    make(tree(), "p\xe4"
                 "01\xfc.wav");
    // Decoded, its prefix reads the same as the one given; as bytes it is another.
    make(tree(), "p\xf6"
                 "01\xfc.wav");
    QVERIFY(writeFile(tree() + "/liste\xe9.txt", "1. Right\n"));
    // The template holds a byte that is not UTF-8 too, and has to reach the encoder as it is.
    const QByteArray encoder = quoted(QStringLiteral(CANTOREL_TEST_HELPER)) + " --record "
                               + quoted(m_log) + " --write \"%m\" 1 -- caf\xe9 \"%w\"";
    // Replaced inside the arguments, so that forms such as "-tENCODER" stay one argument.
    for (QByteArray &argument : arguments)
        argument.replace("ENCODER", encoder).replace("TREE", tree());
    const CliResult result = runBytes(QList<QByteArray>{"encode", "--translate"} + arguments);

    QCOMPARE(result.exitCode, 0);
    Records recorded = withDefaultMp3Names(records());
    // Several encoders may run at once and record in any order; sorted, the name with 0xe4 comes
    // before the one with 0xf6.
    std::sort(recorded.begin(), recorded.end());
    const QByteArray log = QFile::encodeName(m_log);
    // The title names the first file's MP3 once it is renamed into place.
    QVERIFY(exists(tree() + "/Right.mp3"));
    // Both records name the MP3 after the wave, also for the titled file, since
    // withDefaultMp3Names() derives the name from the last word.
    QCOMPARE(recorded, (Records{{"--record", log, "--write",
                                 tree()
                                     + "/p\xe4"
                                       "01\xfc.mp3",
                                 "1", "--", "caf\xe9",
                                 tree()
                                     + "/p\xe4"
                                       "01\xfc.wav"},
                                {"--record", log, "--write",
                                 tree()
                                     + "/p\xf6"
                                       "01\xfc.mp3",
                                 "1", "--", "caf\xe9",
                                 tree()
                                     + "/p\xf6"
                                       "01\xfc.wav"}}));
}

// Two things a walk could hang on: a link that leads back to the tree's top, and a FIFO with a
// wave's name, whose opening would wait for a writer that does not come.
void TestCommandLine::linkLoopAndFifo()
{
    make(tree(), "a.wav");
    make(tree(), "sub/b.wav");
    make(tree(), "sub/back -> ..");
    QCOMPARE(::mkfifo(QFile::encodeName(m_tree + u"/x.wav"_s).constData(), 0600), 0);
    // One encoder at a time, so that the records come in walk order.
    const CliResult result = run({u"encode"_s, u"-j"_s, u"1"_s, u"-r"_s, u"--no-translate"_s,
                                  u"-t"_s, helperTemplate(), m_tree});

    QCOMPARE(result.exitCode, 0);
    Records recorded = records();
    // Exactly two: neither is a wave met again through sub/back, nor is the FIFO passed to an
    // encoder.
    QCOMPARE(recorded.size(), 2);
    QCOMPARE(recorded[0].last(), tree() + "/a.wav");
    QCOMPARE(recorded[1].last(), tree() + "/sub/b.wav");
}

// A directory that cannot be read is reported and makes the run fail, but the readable part of the
// tree is still encoded.
void TestCommandLine::unreadableDirectory()
{
    make(tree(), "ok/a.wav");
    make(tree(), "locked/b.wav");
    // No permission at all, not even for the owner.
    QVERIFY(QFile::setPermissions(m_tree + u"/locked"_s, {}));
    QStringList command{QStringLiteral(CANTOREL_BINARY)};
    if (::geteuid() == 0) {
        // A permission blocks nothing for root: the run goes as nobody, on a tree nobody may
        // read and a log nobody may write.
        const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
        if (setpriv.isEmpty())
            QSKIP("setpriv is needed to run as an unprivileged user");
        // "locked" is missing from the list on purpose: it has to stay closed, while the others
        // must let nobody read, write the log and make the MP3.
        for (const QString &path :
             {m_scratch->path(), m_tree, m_tree + u"/ok"_s, m_scratch->filePath(u"home"_s)})
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0777), 0);
        command = QStringList{setpriv, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s}
                  + command;
    }
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(command.takeFirst(), command
                                           + QStringList{u"encode"_s, u"-r"_s, u"--no-translate"_s,
                                                         u"-t"_s, helperTemplate(), m_tree});
    QVERIFY(process.waitForFinished(30000));
    const QByteArray err = process.readAllStandardError();
    // Neither a record nor the expected complaint means that cantorel itself did not get going,
    // for example because nobody may not enter the build directory. That says nothing about the
    // program, so the test is skipped.
    if (::geteuid() == 0 && records().isEmpty() && !err.contains("Cannot read"))
        QSKIP("the build cannot be run as an unprivileged user here");

    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains("Cannot read directory: " + tree() + "/locked\n"), err.constData());
    // No file failed, so the end text speaks of the directory alone.
    QCOMPARE(err.trimmed().split('\n').last(), QByteArray("1 directory could not be read."));
    QCOMPARE(records().size(), 1);
    QCOMPARE(records()[0].last(), tree() + "/ok/a.wav");
}

// The helper does its actions in order: `first`, then the pid file, then the wait, then the MP3.
// The pid file therefore tells both that `first` is done and that the wait begins. The caller owns
// the QProcess and lets the encoder go on by creating `goFile`.
void TestCommandLine::startEncodeWithWaitingEncoder(QProcess &process, const QString &goFile,
                                                    const QString &first)
{
    // The same name is used in waitingEncoderPid(). A test that starts a further run and waits for
    // this file has to remove it first.
    const QString pidFile = m_scratch->filePath(u"pid"_s);
    process.setProcessEnvironment(environment());
    // One encoder at a time: the waiting one is the only one running.
    process.start(QStringLiteral(CANTOREL_BINARY),
                  {u"encode"_s, u"-j"_s, u"1"_s, u"-d"_s, u"--no-translate"_s, u"-t"_s,
                   helperTemplate(u"%1 --pid-file %2 --wait-for %3 --write \"%m\" 100"_s.arg(
                       first, quotedText(pidFile), quotedText(goFile))),
                   m_tree});
    // On a timeout this macro returns from this function only, so each caller asks
    // QTest::currentTestFailed() before it goes on.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 30000);
}

// Gives 0 when the file cannot be read or holds no number. Callers have to check for that before a
// kill(): pid 0 would signal the test's own process group.
pid_t TestCommandLine::waitingEncoderPid() const
{
    QFile input(m_scratch->filePath(u"pid"_s));
    return input.open(QIODevice::ReadOnly) ? pid_t(input.readAll().trimmed().toInt()) : 0;
}

// Each row ends in the same failure for a.mp3; what differs is whether a second file fails as
// well, and so the two numbers in the end text.
void TestCommandLine::filesCountedOnceInTheEndText_data()
{
    QTest::addColumn<bool>("secondWave"); // without an MP3, in the same directory
    QTest::addColumn<QByteArray>("lastLine");

    // The reason the program gives when its workspace cannot be made in the MP3's directory, which
    // is the tree here.
    const QByteArray noLock =
        "cannot make a temporary directory in the MP3's directory: Permission denied";
    // a.wav is not encoded again, yet its MP3 is one of the files the run dealt with: 1 of 1, not
    // 1 of 0. The text names the MP3, since it is the MP3 that could not be changed.
    QTest::newRow("an up-to-date MP3 whose album values cannot be written")
        << false << "1 of 1 files failed. Last: a.mp3 (" + noLock + ")";
    // b.wav has no MP3 and cannot get one, and a.mp3 cannot get its album values: two files, each
    // counted once.
    QTest::newRow("beside a wave that cannot be encoded")
        << true << "2 of 2 files failed. Last: a.mp3 (" + noLock + ")";
}

// An MP3 found up to date and then failed counts among the files the end text counts, and no
// file counts twice.
void TestCommandLine::filesCountedOnceInTheEndText()
{
    QFETCH(bool, secondWave);
    QFETCH(QByteArray, lastLine);

    // The loudness of an MP3 has to be measured, so a real encoder is needed here in place of the
    // helper.
    if (QStandardPaths::findExecutable(u"lame"_s).isEmpty())
        QSKIP("lame is not installed");
    if (::geteuid() != 0)
        QSKIP("the directory is made read-only for nobody, which needs root");
    const QString lame = u"lame --quiet -b %k \"%w\" \"%m\""_s;
    // One second of sound, and not the empty wave that makeWave() writes, so that there is a
    // loudness to measure.
    QVERIFY(writeFile(tree() + "/a.wav", sineWave(1.0)));
    // Its MP3 carries a track's values but not its album's.
    const CliResult first = run({u"encode"_s, u"--no-translate"_s, u"--no-count"_s,
                                 u"--replaygain=track"_s, u"-t"_s, lame, m_tree});
    QCOMPARE(first.exitCode, 0);
    // Written after the first run, so that it is the only wave without an MP3.
    if (secondWave)
        QVERIFY(writeFile(tree() + "/b.wav", sineWave(1.0)));
    // Read and enter, but no new entries: this stops both the writing of tags through a temporary
    // and a new MP3.
    QCOMPARE(::chmod(tree().constData(), 0555), 0);

    // -u finds a.mp3 up to date as an encoding, while the album values asked for now are still
    // missing from it.
    const CliResult second =
        runAsNobody({u"encode"_s, u"-u"_s, u"--no-translate"_s, u"--no-count"_s,
                     u"--replaygain=album"_s, u"-t"_s, lame, m_tree});
    // Put back before the comparisons, as a failing one returns at once and would leave the tree
    // read-only.
    QCOMPARE(::chmod(tree().constData(), 0755), 0);
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(second.err.trimmed().split('\n').last(), lastLine);
}

// Four ways to name an album's directory in which the last part of the path as written is not its
// name.
void TestCommandLine::albumOfTheDirectoryItself_data()
{
    QTest::addColumn<QString>("workingDirectory"); // below the tree
    QTest::addColumn<QString>("directory");

    QTest::newRow("the directory one is in") << u"Live at Home"_s << u"."_s;
    QTest::newRow("with a slash") << u"Live at Home"_s << u"./"_s;
    QTest::newRow("its parent, from below") << u"Live at Home/sub"_s << u".."_s;
    // The working directory is empty here, which makes the tree itself the place the run starts
    // in.
    QTest::newRow("ending in a dot") << QString() << u"Live at Home/."_s;
}

// The commonest way to run it is in the album's own directory: its name is the album, not ".".
void TestCommandLine::albumOfTheDirectoryItself()
{
    QFETCH(QString, workingDirectory);
    QFETCH(QString, directory);

    makeWave(tree(), "Live at Home/a.wav");
    // The row that goes up with ".." starts in this directory; it holds no waves.
    QVERIFY(QDir(m_tree).mkpath(u"Live at Home/sub"_s));
    // A dry run prints the expanded template, so no program called "enc" has to exist.
    const CliResult result =
        run({u"encode"_s, u"-n"_s, u"--no-translate"_s, u"-t"_s, u"enc --album %a %w"_s, directory},
            m_tree + u'/' + workingDirectory);
    QCOMPARE(result.exitCode, 0);
    // The quotes come from the shell quoting of a name with blanks, and show that %a stayed one
    // word.
    QVERIFY2(result.out.startsWith("enc --album 'Live at Home' "), result.out.constData());
}

// A wave that cannot be deleted has its MP3 in place: the file is done, not failed, but the run
// did not do all it was told, and says how many waves it kept.
void TestCommandLine::waveThatCannotGoIsKept()
{
    if (::geteuid() != 0)
        QSKIP("the tree is made read-only for nobody, which needs root");
    makeWave(tree(), "a.wav");
    // Beside the tree: the MP3 must have somewhere to go while nothing in the tree can change.
    const QString library = m_scratch->filePath(u"library"_s);
    QVERIFY(QDir().mkpath(library));
    // Deleting a file needs write permission on its directory, not on the file, so 0555 here is
    // enough to keep the wave.
    QCOMPARE(::chmod(tree().constData(), 0555), 0);

    const CliResult result =
        runAsNobody({u"encode"_s, u"-d"_s, u"--no-translate"_s, u"--no-count"_s, u"-o"_s, library,
                     u"-t"_s, helperTemplate(u"--write-audio \"%m\" 100"_s), m_tree},
                    {library});
    QCOMPARE(::chmod(tree().constData(), 0755), 0);
    // 1 although the end text counts the file as encoded: a script that relies on the waves being
    // gone must be able to notice.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(
                 "Kept a.wav: cannot delete it (Permission denied); its MP3 is in place\n"),
             result.err.constData());
    // The kept wave stands after the count of files and not among failures.
    QCOMPARE(withTimesAsT(result.err.trimmed().split('\n').last()),
             QByteArray("1 file encoded in T; 1 wave kept."));
    QVERIFY(QFile::exists(library + u"/a.mp3"_s));
    QVERIFY(QFile::exists(m_tree + u"/a.wav"_s));
}

// The system's answer, not a mistake in the command: its real cause, and no pointer to --help.
void TestCommandLine::outputDirectoryThatCannotBeMadeSaysWhy()
{
    if (::geteuid() != 0)
        QSKIP("the parent is made read-only for nobody, which needs root");
    makeWave(tree(), "a.wav");
    const QString locked = m_scratch->filePath(u"locked"_s);
    // Exists but cannot be written to, so that the first missing level below it, "mp3", is the one
    // that cannot be made.
    QVERIFY(QDir().mkpath(locked));
    QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0555), 0);

    const CliResult result = runAsNobody(
        {u"encode"_s, u"-o"_s, locked + u"/mp3/x"_s, u"-t"_s, helperTemplate(), m_tree});
    QCOMPARE(result.exitCode, 2);
    // The whole stream is compared, so a further line, such as a pointer to --help, would fail the
    // test.
    QCOMPARE(result.err, "cantorel: Cannot create the output directory " + QFile::encodeName(locked)
                             + "/mp3/x: Permission denied\n");
}

// The first interrupt lets the running file finish and starts no other; the order of steps below
// makes sure the encoder is still waiting when the stop arrives.
void TestCommandLine::firstInterruptLetsTheEncoderFinish()
{
    make(tree(), "a.wav");
    make(tree(), "b.wav");
    QProcess process;
    const QString goFile = m_scratch->filePath(u"go"_s);
    startEncodeWithWaitingEncoder(process, goFile);
    // The helper's own checks return only from the helper, so a failed start has to be noticed
    // here.
    if (QTest::currentTestFailed())
        return;
    // Sent to cantorel alone, so whatever then happens to the encoder is cantorel's doing.
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    // The encoder goes on only once the stop has been taken, whatever the machine's speed.
    QByteArray errors;
    // Each read empties the process's buffer, so the pieces are collected; the text might
    // otherwise be split between two reads and missed.
    QTRY_VERIFY_WITH_TIMEOUT((errors += process.readAllStandardError())
                                 .contains("Waiting for current job to finish before stopping."),
                             30000);
    // Creating the file is the signal; its contents do not matter. The temporary QFile closes at
    // the end of the statement.
    QVERIFY(QFile(goFile).open(QIODevice::WriteOnly));
    QVERIFY(process.waitForFinished(30000));

    // 130 is 128 + 2, the shell's way of writing "ended by SIGINT".
    QCOMPARE(process.exitCode(), 130);
    // One record: b.wav was not begun after the stop.
    QCOMPARE(records().size(), 1);
    // The encoder ran to its end; after a stop its wave is not deleted.
    QVERIFY(QFile::exists(m_tree + u"/a.mp3"_s));
    QVERIFY(QFile::exists(m_tree + u"/a.wav"_s));
    QVERIFY(QFile::exists(m_tree + u"/b.wav"_s));
}

// Two properties of the encoder in all four combinations: whether it ignores SIGTERM, and whether
// it is suspended when the second interrupt comes.
void TestCommandLine::secondInterruptEndsTheEncoder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("stopped");

    const QString deaf = u"--ignore %1"_s.arg(SIGTERM);
    QTest::newRow("encoder ends on SIGTERM") << QString() << false;
    QTest::newRow("encoder deaf to SIGTERM is killed") << deaf << false;
    // A suspended process does not act on a pending SIGTERM until it is continued, so sending that
    // signal alone would leave it there for good.
    QTest::newRow("stopped encoder is woken to its SIGTERM") << QString() << true;
    // Neither SIGTERM nor waking it helps here; SIGKILL ends a process even while it is stopped.
    QTest::newRow("stopped encoder deaf to SIGTERM is killed") << deaf << true;
}

// The run has to end by itself, however the encoder behaves, and leave the wave and no MP3.
void TestCommandLine::secondInterruptEndsTheEncoder()
{
    QFETCH(QString, first);
    QFETCH(bool, stopped);

    make(tree(), "a.wav");
    QProcess process;
    // Never told to go on: only the second interrupt ends it.
    startEncodeWithWaitingEncoder(process, m_scratch->filePath(u"go"_s), first);
    if (QTest::currentTestFailed())
        return;
    const pid_t encoder = waitingEncoderPid();
    // Checked before it is used as a target: 0 would stop the test program's own group.
    QVERIFY(encoder > 0);
    if (stopped)
        QCOMPARE(::kill(encoder, SIGSTOP), 0);
    // Two different signals, because a second SIGINT sent while the first is still pending would
    // merge with it and count once. SIGTERM is taken as an interrupt too, so the program sees two.
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    if (!process.waitForFinished(30000)) {
        ::kill(encoder, SIGKILL); // Cantorel has not reaped it, so the pid is still the helper's
        QFAIL("the encoder outlived the second interrupt");
    }

    // The same code as after a single interrupt; an encoder that was ended on request does not
    // make it 1.
    QCOMPARE(process.exitCode(), 130);
    // The user stopped it: nothing failed.
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(!errors.contains("Failed:"), errors.constData());
    // The file begun is in neither the done nor the failed count; the text names it apart.
    QVERIFY2(
        errors.endsWith("Stopped after 0 of 1 files; 1 ended while encoding, its wave kept.\n"),
        errors.constData());
    QVERIFY(QFile::exists(m_tree + u"/a.wav"_s));
    QVERIFY(!QFile::exists(m_tree + u"/a.mp3"_s));
}

// One real failure between two interrupts: a.wav fails by itself after the first, b.wav is ended
// by the second, and c.wav is not reached.
void TestCommandLine::stopNowBesideARealFailure()
{
    make(tree(), "a.wav");
    make(tree(), "b.wav");
    make(tree(), "c.wav");
    QProcess process;
    process.setProcessEnvironment(environment());
    // One stream to search, so the texts can be waited for without looking at two buffers.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Each encoder waits for a file of its own wave; a's then fails.
    process.start(QStringLiteral(CANTOREL_BINARY),
                  {u"encode"_s, u"-j"_s, u"2"_s, u"-d"_s, u"--count"_s, u"--no-translate"_s,
                   u"-t"_s,
                   helperTemplate(u"--pid-file \"%w.pid\" --wait-for \"%w.go\" --write \"%m\" 100 "
                                  u"--exit 1"_s),
                   m_tree});
    // Both encoders must be running before the first interrupt, or b.wav might not be started at
    // all. The .pid and .go files lie in the tree but do not end in .wav, so the walk leaves them
    // alone.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(m_tree + u"/a.wav.pid"_s) && QFile::exists(m_tree + u"/b.wav.pid"_s), 30000);
    QByteArray output;
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    QTRY_VERIFY_WITH_TIMEOUT((output += process.readAll()).contains("Waiting for current job"),
                             30000);
    // Lets only a's encoder go on; b's keeps waiting for its own file.
    QVERIFY(QFile(m_tree + u"/a.wav.go"_s).open(QIODevice::WriteOnly));
    // The failure has to be reported before the second interrupt, which would otherwise end a's
    // encoder as well.
    QTRY_VERIFY_WITH_TIMEOUT((output += process.readAll()).contains("Failed: a.wav"), 30000);
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    QVERIFY(process.waitForFinished(30000));
    output += process.readAll();

    // The failure outranks the stop.
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(output.contains("Failed: a.wav (exit code 1)\n"), output.constData());
    QVERIFY2(!output.contains("Failed: b.wav"), output.constData());
    QVERIFY2(output.endsWith("Stopped after 1 of 3 files: 1 failed (a.wav, exit code 1), 1 ended "
                             "while encoding, its wave kept.\n"),
             output.constData());
    // One record for each of the two encoders started; c.wav got none.
    QCOMPARE(records().size(), 2);
    // The filter takes waves and hidden names, so a temporary or a workspace left behind would
    // appear in the list. That all three waves are there shows that -d deleted none.
    QCOMPARE(QDir(m_tree).entryList({u"*.wav"_s, u".*"_s}, QDir::Files | QDir::Hidden),
             (QStringList{u"a.wav"_s, u"b.wav"_s, u"c.wav"_s}));
}

// Three runs with one set of options: the first fills an output tree, the second finds nothing to
// do, and a third with the output inside the input is refused.
void TestCommandLine::outputTreeAndUpdate()
{
    make(tree(), "a.wav");
    make(tree(), "sub/b.wav");
    const QString output = m_scratch->filePath(u"library"_s);
    // Kept as a list so that the second run differs from the first only in -u and -v.
    const QStringList encode{u"encode"_s, u"-r"_s, u"-j"_s, u"1"_s,          u"--no-translate"_s,
                             u"-o"_s,     output,  u"-t"_s, helperTemplate()};
    QCOMPARE(run(encode + QStringList{m_tree}).exitCode, 0);
    QVERIFY(QFile::exists(output + u"/a.mp3"_s));
    QVERIFY(QFile::exists(output + u"/sub/b.mp3"_s));
    // The MP3s mirror the tree: sub/b.wav went to library/sub/b.mp3.
    QCOMPARE(records().size(), 2);

    // Run again with -u, nothing is left to do; the count says so too.
    const CliResult again = run(encode + QStringList{u"-u"_s, u"-v"_s, m_tree});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.err.contains("Skipping b.wav: MP3 is up to date\n"), again.err.constData());
    QVERIFY2(withTimesAsT(again.err).endsWith("0 files encoded in T, 2 up to date.\n"),
             again.err.constData());
    // Still the two records of the first run, as the log was not removed: no encoder ran again.
    QCOMPARE(records().size(), 2);
    const CliResult counted =
        run({u"count"_s, u"-r"_s, u"-u"_s, u"--no-translate"_s, u"-o"_s, output, m_tree});
    // count looks for MP3s in the same output tree when given -o and -u, so it agrees with what
    // encode would do.
    QCOMPARE(counted.out, QByteArray("0\n"));

    // An output tree inside the tree being encoded would be walked: refused before anything runs.
    const CliResult inside =
        run({u"encode"_s, u"-r"_s, u"-o"_s, m_tree + u"/mp3"_s, u"-t"_s, helperTemplate(), m_tree});
    QCOMPARE(inside.exitCode, 2);
    QVERIFY2(inside.err.contains("lies inside the directory being encoded"),
             inside.err.constData());
    QCOMPARE(records().size(), 2);
    // The refusal comes before the output directory is made.
    QVERIFY(!QFile::exists(m_tree + u"/mp3"_s));
}

// Three runs share a directory: one stays alive throughout, one is killed in the middle of a file,
// and a third cleans up after the dead one. The sizes tell whose MP3 is in place: 100 bytes is a
// finished one, 10 and 50 are unfinished.
void TestCommandLine::killedRunLeavesNoShortMp3()
{
    make(tree(), "a.wav");
    make(tree(), "b.wav");
    // A run that is still going, in the same directory: its temporary must outlast every cleaning.
    const QString liveStarted = m_scratch->filePath(u"live-started"_s);
    // Creating it late in the test lets the live run finish.
    const QString liveGo = m_scratch->filePath(u"live-go"_s);
    QProcess live;
    live.setProcessEnvironment(environment());
    live.start(
        QStringLiteral(CANTOREL_BINARY),
        {u"encode"_s, u"-j"_s, u"1"_s, u"--no-translate"_s, u"-t"_s,
         helperTemplate(u"--write \"%m\" 10 --pid-file %1 --wait-for %2 --write \"%m\" 100"_s.arg(
             quotedText(liveStarted), quotedText(liveGo))),
         m_tree});
    // The helper writes its ten bytes before the pid file, so the live run's temporary exists from
    // here on.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(liveStarted), 30000);
    // Each run keeps its temporaries and its lock file in a workspace of its own.
    const auto hidden = [this] {
        // QDir's Hidden flag adds the dot names to the others and does not select them, so the
        // rest is taken out by hand.
        QStringList names =
            QDir(m_tree).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeIf([](const QString &name) { return !name.startsWith(u'.'); });
        return names;
    };
    const QStringList liveFiles = hidden();
    // One hidden entry for one run, a directory, which holds the temporary and the lock.
    QCOMPARE(liveFiles.size(), 1);
    QCOMPARE(QDir(m_tree + u'/' + liveFiles[0]).entryList(QDir::Files).size(), 2);

    const QString goFile = m_scratch->filePath(u"go"_s);
    QProcess process;
    // Half an MP3 is on disk when Cantorel dies; the orphaned encoder then finishes its file.
    startEncodeWithWaitingEncoder(process, goFile, u"--write \"%m\" 50"_s);
    if (QTest::currentTestFailed())
        return;
    // SIGKILL cannot be caught, so cantorel has no chance to remove its workspace or stop its
    // encoder.
    QCOMPARE(::kill(pid_t(process.processId()), SIGKILL), 0);
    QVERIFY(process.waitForFinished(30000));
    // The pid file was written by the encoder, which outlives cantorel and goes on waiting.
    const pid_t encoder = waitingEncoderPid();
    QVERIFY(encoder > 0);
    QVERIFY(QFile(goFile).open(QIODevice::WriteOnly));
    // Signal 0 delivers nothing and only asks whether the process exists. The orphan has to be
    // gone before the files are looked at, or it could still be writing.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(encoder, 0) != 0, 30000);

    // The orphan's finished file stays under its hidden name: the rename would have been
    // cantorel's part, so no a.mp3 appears.
    QCOMPARE(QDir(m_tree).entryList(QDir::Files), (QStringList{u"a.wav"_s, u"b.wav"_s}));
    const QStringList left = hidden();
    // The live run's workspace and the killed one's.
    QCOMPARE(left.size(), 2);
    for (const QString &name : left)
        QVERIFY2(name.startsWith(u".cantorel-"_s), qPrintable(name));

    // The next run removes what the killed one left, and says so, but not the live run's files.
    QVERIFY(QFile::remove(m_scratch->filePath(u"pid"_s)));
    const CliResult next =
        run({u"encode"_s, u"-v"_s, u"--no-translate"_s, u"-t"_s, helperTemplate(), m_tree});
    QCOMPARE(next.exitCode, 0);
    QVERIFY2(next.err.contains("Removed 1 leftover temporary file in " + tree() + ".\n"),
             next.err.constData());
    // The name of the live run's workspace is the same as before; had it been removed, that run
    // could not have finished below.
    QCOMPARE(hidden(), liveFiles);
    QCOMPARE(QDir(m_tree).entryList(QDir::Files),
             (QStringList{u"a.mp3"_s, u"a.wav"_s, u"b.mp3"_s, u"b.wav"_s}));
    // Written by the third run. The killed run's file and the live run's do not come into it at
    // this point.
    QCOMPARE(QFileInfo(m_tree + u"/a.mp3"_s).size(), 100);

    // Once the live run has ended too, no hidden file is left.
    QVERIFY(QFile(liveGo).open(QIODevice::WriteOnly));
    QVERIFY(live.waitForFinished(30000));
    // The live run ends well, although two other runs worked in its directory meanwhile.
    QCOMPARE(live.exitCode(), 0);
    QCOMPARE(hidden(), QStringList());
}

// Expected orders of system calls. At every point where the power could fail, a complete recording
// must be on disk, as the wave or as the MP3.
void TestCommandLine::flushesComeBeforeWhatTheyGuard_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QList<QByteArray>>("entries");
    // The calls that touch the tree, in order: TEMP is the hidden temporary, DIR the tree itself.
    QTest::addColumn<QStringList>("calls");

    // Flushing the temporary first keeps the new name from pointing to data not yet written.
    // Flushing the directory next makes the rename last before the wave goes; without it, a power
    // cut could leave the deletion done and the rename lost. The last flush is for the deletion.
    QTest::newRow("delete: the data, then its name, then the wave")
        << QStringList{u"-d"_s} << QList<QByteArray>{"a.wav"}
        << QStringList{u"fsync TEMP"_s, u"rename TEMP a.mp3"_s, u"fsync DIR"_s, u"unlink a.wav"_s,
                       u"fsync DIR"_s};
    // Here the old MP3 is what could be lost. The data is flushed before the rename replaces it;
    // the directory needs no flush, as no wave is deleted.
    QTest::newRow("an MP3 there before: the data, then the rename over it")
        << QStringList{} << QList<QByteArray>{"a.wav", "a.mp3"}
        << QStringList{u"fsync TEMP"_s, u"rename TEMP a.mp3"_s};
    QTest::newRow("a new MP3: its data before its name too")
        << QStringList{} << QList<QByteArray>{"a.wav"}
        << QStringList{u"fsync TEMP"_s, u"rename TEMP a.mp3"_s};
}

// strace writes down the calls, the paths in them are reduced to short names, and the list must
// equal the expected one exactly, so an extra or a missing flush fails as well.
void TestCommandLine::flushesComeBeforeWhatTheyGuard()
{
    QFETCH(QStringList, options);
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QStringList, calls);

    // The waves need a readable header so that -d may delete them; for the MP3 that is there
    // before, any content does.
    for (const QByteArray &entry : entries)
        entry.endsWith(".wav") ? makeWave(tree(), entry) : make(tree(), entry);
    const QString trace = m_scratch->filePath(u"trace"_s);
    QProcess process;
    QProcessEnvironment env = environment();
    // The leak check stops the world with ptrace, which strace already holds.
    env.insert(u"ASAN_OPTIONS"_s, env.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
    process.setProcessEnvironment(env);
    // -f follows the program's threads and children, and -y adds to each file descriptor the path
    // it stands for. fsync takes only a descriptor, so without -y the trace would not tell what
    // was flushed.
    process.start(
        u"strace"_s,
        QStringList{u"-f"_s, u"-y"_s, u"-qq"_s, u"-o"_s, trace, u"-e"_s,
                    u"trace=fsync,fdatasync,rename,renameat,renameat2,"
                    u"unlink,unlinkat"_s,
                    QStringLiteral(CANTOREL_BINARY), u"encode"_s, u"-j"_s, u"1"_s,
                    u"--no-translate"_s}
            + options
            + QStringList{u"-t"_s, helperTemplate(u"--write-audio \"%m\" 100"_s), m_tree});
    QVERIFY(process.waitForFinished(30000));
    // strace passes on the exit code of the program it traced.
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    QFile log(trace);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString root = m_tree + u'/';
    // The run's workspace and its lock come and go at their own time; only the files a power cut
    // could cost matter here.
    static const QRegularExpression workspace(uR"(^\.cantorel-[0-9a-f-]+(/lock)?$)"_s);
    // Turns a path in the tree into the word used in the table. The tree itself is handled first,
    // since it is shorter than `root`, which has the slash.
    const auto shown = [&root, this](const QString &path) {
        if (path == m_tree)
            return u"DIR"_s;
        const QString name = path.mid(root.size());
        if (workspace.match(name).hasMatch())
            return u".lock"_s;
        return name.startsWith(u".cantorel-"_s) && name.endsWith(u".mp3"_s) ? u"TEMP"_s : name;
    };
    QStringList got;
    for (const TracedCall &traced : tracedCalls(log.readAll())) {
        // fdatasync flushes a file's data as fsync does, so the program may use either.
        QString text = traced.name == u"fdatasync"_s ? u"fsync"_s : traced.name;
        bool inTree = false;
        for (const QString &argument : traced.paths) {
            // `root` ends in a slash, so a neighbour whose name merely begins like the tree's is
            // not taken for part of it. Calls outside the tree, such as those on the helper's log,
            // are passed over.
            if (argument == m_tree || argument.startsWith(root)) {
                text += u' ' + shown(argument);
                inTree = true;
            }
        }
        // The lock file comes and goes at its own time; only the files a power cut could cost
        // matter here.
        if (inTree && !text.endsWith(u".lock"_s))
            got.append(text);
    }
    QCOMPARE(got, calls);
}

// Finishing a file means waiting for the disk, and that wait must not keep the next encoder from
// starting. An ext4 image is frozen right after the first MP3 is written, so the flush and rename
// of that file hang for as long as the test wants.
void TestCommandLine::diskThatHangsHoldsUpNoEncoder()
{
    // A frozen file system takes reads but holds every change (a rename, a new file) until it is
    // thawed, as a card or a share that hangs would.
    if (const QString reason = cannotMountImage({u"mkfs.ext4"_s, u"fsfreeze"_s}); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    // True only for a normal end with exit code 0, so a missing tool and a failed command look
    // alike to the caller.
    const auto sh = [](const QString &script) {
        QProcess shell;
        shell.start(u"sh"_s, {u"-c"_s, script});
        shell.waitForFinished(60000);
        return shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
    };
    const QString image = m_scratch->filePath(u"volume.img"_s);
    const QString volume = m_scratch->filePath(u"volume"_s);
    QVERIFY(QDir().mkpath(volume));
    // truncate makes the image as a sparse file, which takes little room in the scratch directory.
    QVERIFY(sh(u"truncate -s 64M %1 && mkfs.ext4 -q %1"_s.arg(image)));
    if (!sh(u"mount -o loop %1 %2"_s.arg(image, volume)))
        QSKIP("the ext4 image cannot be mounted here");
    // Runs however the test ends. The thaw comes first and its failure is ignored, through the
    // semicolon, since the volume is usually thawed by then. `process` is declared later and so
    // destroyed earlier: cantorel is gone before its volume is.
    auto unmount = qScopeGuard([&] { sh(u"fsfreeze -u %1; umount %1"_s.arg(volume)); });
    const QByteArray root = QFile::encodeName(volume);
    makeWave(root, "a.wav");
    makeWave(root, "b.wav");

    // The first encoder writes its MP3 and freezes the volume as its last act; the second only
    // starts, and waits for the thaw before it writes.
    const QString frozen = m_scratch->filePath(u"frozen"_s);
    const QString secondStarted = m_scratch->filePath(u"second-started"_s);
    const QString thawed = m_scratch->filePath(u"thawed"_s);
    const QString helper = quotedText(QStringLiteral(CANTOREL_TEST_HELPER));
    // Both encoders get this script, and the marker tells them apart. Without it the call is the
    // first: write the MP3, make the marker, freeze. With it the call is the second: say that it
    // has started, wait for the thaw, then write. The marker is made before the freeze, so the
    // second cannot mistake itself for the first.
    const QString script =
        u"if [ -e %1 ]; then exec %2 --pid-file %3 --wait-for %4 --write-audio \"$1\" 100; fi; "
        u"%2 --write-audio \"$1\" 100 && : >%1 && fsfreeze -f %5"_s.arg(
            quotedText(frozen), helper, quotedText(secondStarted), quotedText(thawed),
            quotedText(volume));
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(CANTOREL_BINARY),
                  {u"encode"_s, u"-j"_s, u"1"_s, u"-d"_s, u"--no-translate"_s, u"-t"_s,
                   u"sh -c %1 sh \"%m\""_s.arg(QString::fromUtf8(shellQuote(script.toUtf8()))),
                   volume});

    // The second encoder runs while the first file still waits to be renamed into place.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(secondStarted), 30000);
    QVERIFY(QFile::exists(frozen));
    // The first file is still unfinished: not renamed, and its wave not deleted ahead of that.
    QVERIFY(!QFile::exists(volume + u"/a.mp3"_s));
    QVERIFY(QFile::exists(volume + u"/a.wav"_s));

    // Thawed before the second encoder is told to go on, as it writes to the volume next.
    QVERIFY(sh(u"fsfreeze -u %1"_s.arg(volume)));
    QVERIFY(QFile(thawed).open(QIODevice::WriteOnly));
    QVERIFY(process.waitForFinished(30000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    // Everything that was held back has been done in the end: both MP3s are in place, both waves
    // deleted, nothing hidden left.
    QCOMPARE(QDir(volume).entryList(QDir::Files | QDir::Hidden),
             (QStringList{u"a.mp3"_s, u"b.mp3"_s}));
}

// Run B begins first and is stopped last; run A does its whole work in between. The sizes 50, 100
// and 300 tell whose bytes a file holds.
void TestCommandLine::twoRunsAtOnceKeepEveryRecording()
{
    makeWave(tree(), "a.wav");
    const QString started = m_scratch->filePath(u"started"_s);
    const QString go = m_scratch->filePath(u"go"_s);
    const QString written = m_scratch->filePath(u"written"_s);
    // No one creates this file, so run B's encoder hangs on it until it is ended.
    const QString never = m_scratch->filePath(u"never"_s);
    // Run B's encoder waits, then rewrites its MP3 in part and hangs there until it is stopped.
    QProcess slow;
    slow.setProcessEnvironment(environment());
    // Tags and loudness are off in both runs because they would add bytes, and the MP3's size is
    // what the test goes by.
    slow.start(QStringLiteral(CANTOREL_BINARY),
               {u"encode"_s, u"-d"_s, u"--no-translate"_s, u"--no-tags"_s, u"--replaygain"_s,
                u"off"_s, u"-t"_s,
                helperTemplate(u"--pid-file %1 --wait-for %2 --write-audio \"%m\" 50 --pid-file %3 "
                               u"--wait-for %4 --write-audio \"%m\" 100"_s.arg(
                                   quotedText(started), quotedText(go), quotedText(written),
                                   quotedText(never))),
                m_tree});
    // B's encoder has taken the wave before A starts, so both runs do work on the same file.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 30000);

    // Meanwhile run A encodes the same wave, puts its MP3 in place and deletes the wave.
    const CliResult fast =
        run({u"encode"_s, u"-d"_s, u"--no-translate"_s, u"--no-tags"_s, u"--replaygain"_s, u"off"_s,
             u"-t"_s, helperTemplate(u"--write-audio \"%m\" 300"_s), m_tree});
    QCOMPARE(fast.exitCode, 0);
    // A's wave is gone and its MP3 is in place; B's hidden files do not show in this listing.
    QCOMPARE(QDir(m_tree).entryList(QDir::Files), QStringList{u"a.mp3"_s});
    QVERIFY(QFile(go).open(QIODevice::WriteOnly));
    // By now B has written 50 bytes to its own temporary, after A's MP3 was put in place.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(written), 30000);

    // Stopping B at once leaves A's MP3 whole: B only ever wrote its own temporary.
    QCOMPARE(::kill(pid_t(slow.processId()), SIGINT), 0);
    QCOMPARE(::kill(pid_t(slow.processId()), SIGTERM), 0);
    QVERIFY(slow.waitForFinished(30000));
    QCOMPARE(slow.exitCode(), 130);
    // This listing includes hidden names: B has taken its own files with it.
    QCOMPARE(QDir(m_tree).entryList(QDir::Files | QDir::Hidden), QStringList{u"a.mp3"_s});
    // Still A's 300 bytes; 50 would mean that B had written to the final name.
    QCOMPARE(QFileInfo(m_tree + u"/a.mp3"_s).size(), 300);
}

// Two titles that differ only in case are one file name on such a volume. The second MP3 must not
// replace the first, all the less as -d has both waves deleted.
void TestCommandLine::caseInsensitiveVolumeKeepsBothTracks()
{
    // An exFAT volume, as recorders write to, through a loop device and FUSE.
    if (const QString reason = cannotMountImage(
            {u"mkfs.exfat"_s, u"mount.exfat-fuse"_s, u"losetup"_s, u"fusermount"_s});
        !reason.isEmpty())
        QSKIP(qPrintable(reason));
    // Gives a command's output, or an empty string when it failed. Commands that print nothing
    // therefore end in "echo ok", so that success can be told from failure.
    const auto sh = [](const QString &script) {
        QProcess shell;
        shell.start(u"sh"_s, {u"-c"_s, script});
        shell.waitForFinished(60000);
        return shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0
                   ? QString::fromUtf8(shell.readAllStandardOutput()).trimmed()
                   : QString();
    };
    const QString image = m_scratch->filePath(u"volume.img"_s);
    const QString volume = m_scratch->filePath(u"volume"_s);
    QVERIFY(QDir().mkpath(volume));
    QVERIFY(
        !sh(u"truncate -s 32M %1 && mkfs.exfat %1 >/dev/null && echo ok"_s.arg(image)).isEmpty());
    const QString device = sh(u"losetup -f --show %1"_s.arg(image));
    if (device.isEmpty())
        QSKIP("no loop device can be had here");
    // Declared before the guard that unmounts, so it runs after it: the device can be let go only
    // once the volume on it is unmounted.
    auto detach = qScopeGuard([&] { sh(u"losetup -d %1"_s.arg(device)); });
    if (sh(u"mount.exfat-fuse %1 %2 >/dev/null 2>&1 && echo ok"_s.arg(device, volume)).isEmpty())
        QSKIP("the exFAT image cannot be mounted here");
    auto unmount = qScopeGuard([&] { sh(u"fusermount -u %1"_s.arg(volume)); });

    const QByteArray root = QFile::encodeName(volume);
    makeWave(root, "track01.wav");
    makeWave(root, "track02.wav");
    QFile list(volume + u"/list.txt"_s);
    QVERIFY(list.open(QIODevice::WriteOnly));
    // "Intro" and "INTRO" are different as text and the same as names on this volume.
    list.write("1. Intro\n2. INTRO\n");
    list.close();
    // The volume really is blind to case.
    QVERIFY(QFile::exists(volume + u"/LIST.TXT"_s));

    // The prefix "track" leaves the numbers 01 and 02, which pick the two titles from the list.
    const CliResult result =
        run({u"encode"_s, u"-d"_s, u"--translate"_s, u"--trans-file"_s, u"list.txt"_s,
             u"--prefix"_s, u"track"_s, u"--no-tags"_s, u"--replaygain"_s, u"off"_s, u"-t"_s,
             helperTemplate(u"--write-audio \"%m\" 100"_s), volume});
    QCOMPARE(result.exitCode, 0);
    // The first track gets its title. The second finds that name taken and keeps its own, track02.
    // Both waves are gone, so both recordings have to be in the MP3s.
    QCOMPARE(QDir(volume).entryList({u"*.mp3"_s, u"*.wav"_s}, QDir::Files | QDir::Hidden),
             (QStringList{u"Intro.mp3"_s, u"track02.mp3"_s}));
    QCOMPARE(QFileInfo(volume + u"/Intro.mp3"_s).size(), 100);
    QCOMPARE(QFileInfo(volume + u"/track02.mp3"_s).size(), 100);
}

// forkpty() gives the child a pseudo-terminal as its controlling terminal and as all three
// streams; the parent collects what is written to it until the program has ended and nobody holds
// the terminal any more. The program sees what it would see in a terminal window, job control
// included.
TerminalRun TestCommandLine::runOnTerminal(const QList<QByteArray> &arguments,
                                           const TerminalSetup &setup)
{
    // These lists own the bytes that argv and envp point to, so they must neither change nor go
    // before the fork.
    QList<QByteArray> command = QList<QByteArray>{CANTOREL_BINARY} + arguments;
    QProcessEnvironment env = environment();
    if (setup.term.isEmpty())
        env.remove(u"TERM"_s);
    else
        env.insert(u"TERM"_s, QString::fromUtf8(setup.term));
    QList<QByteArray> variables;
    for (const QString &entry : env.toStringList())
        variables.append(QFile::encodeName(entry));
    // A copy that the child can read with a plain pointer, without any allocation.
    QByteArray outputFile = setup.outputFile;
    // The child may only make async-signal-safe calls, so all it needs is made before the fork.
    std::vector<char *> argv;
    for (QByteArray &argument : command)
        argv.push_back(argument.data());
    // execve() finds the end of both arrays by their null pointer.
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (QByteArray &entry : variables)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    TerminalRun result;
    int terminal = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = setup.columns;
    // The size is given here so that it holds from the first moment the program can ask for it.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0)
        return result;
    if (pid == 0) {
        termios mode{};
        ::tcgetattr(STDIN_FILENO, &mode);
        // Set in the child before the program starts, so no output can come before the flag.
        if (setup.tostop)
            mode.c_lflag |= TOSTOP;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
        // Only standard output is moved; standard error stays on the terminal, where the progress
        // line belongs.
        if (!outputFile.isEmpty()) {
            const int file = ::open(outputFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // 126 here and 127 below are the shell's codes for a command that cannot be run or
            // found. _exit() leaves out the exit handlers and buffers that the child has copied
            // from the test program.
            if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0)
                ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    // Read what reaches the terminal until Cantorel has ended and the terminal is closed.
    int status = 0;
    bool ended = false;
    bool closed = false;
    // Both conditions are needed: after the program's end there may be output still to read, and a
    // child of it may hold the terminal longer than it does.
    for (QDeadlineTimer deadline(30000); !(ended && closed) && !deadline.hasExpired();) {
        pollfd ready{terminal, POLLIN, 0};
        // The timeout of 100 ms brings the loop back to the checks on the child and the deadline
        // when nothing is written.
        if (!closed && ::poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            // Reading must go on all the time: when the terminal's buffer is full, the program
            // would block on its next write.
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got > 0)
                result.shown.append(buffer, got);
            else if (got == 0 || errno != EINTR)
                closed = true; // EIO: no one holds the terminal any more
        } else if (closed) {
            // With the terminal closed there is nothing to poll, so a short sleep keeps the loop
            // from spinning until the child is reaped.
            QTest::qSleep(10);
        }
        // Not asked again after it has succeeded: the child is reaped then, and its pid may belong
        // to another process.
        if (!ended)
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    ::close(terminal);
    if (!ended) {
        // Its encoder, stopped in an orphaned group, is ended by the kernel with SIGHUP.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return result;
    }
    result.ended = true;
    // An end by a signal has no exit code and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// If the encoder held the terminal, its first write would stop it and the run would not end; the
// test notices that as `ended` being false after the deadline.
void TestCommandLine::encoderOutputOnTerminalWithTostop()
{
    // With `stty tostop` a background process group that writes to the terminal is stopped; the
    // encoder runs in a group of its own, so it must never hold the terminal itself. One encoder
    // alone passes its output on as it comes.
    constexpr int bytes = 5000;
    make(tree(), "a.wav");
    TerminalSetup setup;
    setup.tostop = true;
    const TerminalRun result = runOnTerminal(
        {"encode", "-j", "1", "--no-translate", "--no-count", "-t",
         helperTemplate(u"--spam %1 --write \"%m\" 100"_s.arg(bytes)).toUtf8(), tree()},
        setup);

    QVERIFY2(result.ended,
             ("Cantorel did not end; the terminal showed: " + result.shown.right(300)).constData());
    QVERIFY2(result.exitCode == 0, result.shown.constData());
    // Both of the encoder's streams reach the terminal, through Cantorel.
    QVERIFY2(result.shown.count('x') >= 2 * bytes, result.shown.constData());
    QVERIFY(withTimesAsT(result.shown).contains("1 file encoded in T."));
    // One encoder's own output would tear a progress line apart: there is none.
    QVERIFY(!result.shown.contains("\x1b[K"));
}

// Text from an encoder is shown on the user's terminal, so a file name in it must not be able to
// steer that terminal, while the movements a progress meter needs still have to work.
void TestCommandLine::hostileNameThroughARelayingEncoderOnATerminal()
{
    // Colours, a title, a clipboard write, a device report, BEL and the C1 CSI (as UTF-8), in a
    // name that one encoder prints on both its streams, as lame prints the names it encodes, and
    // then a progress meter's own movements.
    make(tree(), "red\x1b[31m\x1b]0;owned\x07\x1b]52;c;cm0gLXJm\x07\x1b[6n\xc2\x9b.wav");
    // The script prints the wave's path on both streams and then erases, goes up a line and erases
    // again. Its single quotes are left out because the template encloses it in them.
    const QString script = uR"(echo "Encoding $1" >&2; echo "$1"; printf "\033[K\033[A\033[2K\r\n";
        echo mp3 > "$2")"_s;
    const TerminalRun result = runOnTerminal({"encode", "-j", "1", "--no-translate", "--no-count",
                                              "-t", scriptTemplate(script).toUtf8(), tree()});

    QVERIFY2(result.ended, result.shown.constData());
    QCOMPARE(result.exitCode, 0);
    const QByteArray &shown = result.shown;
    // The encoder names the wave by the path it was handed, through the run's descriptor.
    QVERIFY2(shown.contains(R"(/red\x1b[31m\x1b]0;owned\x07)"), shown.constData());
    // What reaches the terminal raw is only what moves the cursor or erases.
    static const QRegularExpression allowed(uR"(^\x1b\[[0-9;]*[A-HJK])"_s);
    // Goes from one escape character to the next and looks at eight bytes from there. Latin-1
    // turns each byte into one character, whatever follows the sequence.
    for (qsizetype at = shown.indexOf('\x1b'); at >= 0; at = shown.indexOf('\x1b', at + 1)) {
        const QString sequence = QString::fromLatin1(shown.mid(at, 8));
        QVERIFY2(allowed.match(sequence).hasMatch(), shown.mid(at, 20).toHex(' ').constData());
    }
    // The meter's three sequences arrive together and in order, so they are passed on and not just
    // tolerated one by one.
    QVERIFY(shown.contains("\x1b[K\x1b[A\x1b[2K"));
    QVERIFY(!shown.contains('\x07'));
    QVERIFY(!shown.contains("\xc2\x9b"));
}

void TestCommandLine::countEqualsWhatEncodeHandsOver_data()
{
    QTest::addColumn<bool>("recurse");
    QTest::newRow("with subdirectories") << true;
    QTest::newRow("without subdirectories") << false;
}

// Both commands walk the same mixed tree, and the number that count prints must be the number of
// encoders that encode starts.
void TestCommandLine::countEqualsWhatEncodeHandsOver()
{
    QFETCH(bool, recurse);

    // At the top a.wav, B.WAV and link.wav count, which makes 3. With -r come one/d.wav,
    // one/two/e.wav, one/two/f.Wav and dir.wav/g.wav, which makes 7. The hidden names, the
    // dangling link, the text file, the FIFO and the directory dir.wav itself are no waves, and
    // one/up leads back to the top without adding any.
    for (const char *entry :
         {"a.wav", "B.WAV", "notes.txt", ".hidden.wav", ".dir/c.wav", "link.wav -> a.wav",
          "dangling.wav -> nowhere", "one/d.wav", "one/two/e.wav", "one/two/f.Wav", "one/up -> ..",
          "empty/", "dir.wav/g.wav"})
        make(tree(), entry);
    QCOMPARE(::mkfifo(QFile::encodeName(m_tree + u"/fifo.wav"_s).constData(), 0600), 0);
    QStringList options{u"--no-translate"_s, u"-t"_s, helperTemplate()};
    if (recurse)
        options.append(u"-r"_s);

    // count gets the same options, template included, and starts no encoder: the log is filled by
    // the run after it.
    const CliResult counted = run(QStringList{u"count"_s} + options + QStringList{m_tree});
    const CliResult encoded = run(QStringList{u"encode"_s} + options + QStringList{m_tree});

    QCOMPARE(counted.exitCode, 0);
    QCOMPARE(encoded.exitCode, 0);
    // Nothing but the number may be printed, so that a script can use it.
    QVERIFY(counted.err.isEmpty());
    QCOMPARE(counted.out, QByteArray::number(records().size()) + '\n');
    QCOMPARE(records().size(), recurse ? 7 : 3);
}

// Command lines that must be refused, each with its first line on standard error. TREE stands for
// the directory in both columns.
void TestCommandLine::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("unknown command") << QStringList{u"frobnicate"_s, u"TREE"_s}
                                     << QByteArray("cantorel: unknown command: frobnicate");
    QTest::newRow("no directory") << QStringList{u"encode"_s}
                                  << QByteArray("cantorel: no directory given");
    QTest::newRow("two directories") << QStringList{u"count"_s, u"TREE"_s, u"TREE"_s}
                                     << QByteArray("cantorel: more than one directory given");
    // A bitrate is given in bit/s, so 128 is not taken for 128000. The message lists the entries
    // from the lowest up, not in the order of their stored indexes.
    QTest::newRow("bitrate not in the list")
        << QStringList{u"encode"_s, u"-b"_s, u"128"_s, u"TREE"_s}
        << QByteArray("cantorel: invalid bitrate 128; use one of 8000, 16000, 24000, 32000, "
                      "56000, 64000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, "
                      "320000");
    // count changes nothing on disk, so an option to delete is refused instead of being ignored.
    QTest::newRow("delete with count") << QStringList{u"count"_s, u"-d"_s, u"TREE"_s}
                                       << QByteArray("cantorel: --delete applies to encode only");
    QTest::newRow("NUL ends without a dry run")
        << QStringList{u"encode"_s, u"-0"_s, u"TREE"_s}
        << QByteArray("cantorel: --null applies to --dry-run only");
    QTest::newRow("job lines without a dry run")
        << QStringList{u"encode"_s, u"--as-jobs"_s, u"TREE"_s}
        << QByteArray("cantorel: --as-jobs applies to encode --dry-run only");
    // -n alone does not make it valid: the command has to be encode as well.
    QTest::newRow("directory lines from a count")
        << QStringList{u"count"_s, u"-n"_s, u"--as-directory-jobs"_s, u"TREE"_s}
        << QByteArray("cantorel: --as-directory-jobs applies to encode --dry-run only");
    QTest::newRow("job lines of both forms")
        << QStringList{u"encode"_s, u"-n"_s, u"--as-jobs"_s, u"--as-directory-jobs"_s, u"TREE"_s}
        << QByteArray("cantorel: --as-jobs and --as-directory-jobs cannot be used together");
    QTest::newRow("unknown option") << QStringList{u"encode"_s, u"--bogus"_s, u"TREE"_s}
                                    << QByteArray("cantorel: Unknown option 'bogus'.");
    QTest::newRow("contradicting options")
        << QStringList{u"encode"_s, u"--count"_s, u"--no-count"_s, u"TREE"_s}
        << QByteArray("cantorel: --count and --no-count cannot be used together");
    QTest::newRow("tags and no tags")
        << QStringList{u"encode"_s, u"--tags"_s, u"--no-tags"_s, u"TREE"_s}
        << QByteArray("cantorel: --tags and --no-tags cannot be used together");
    QTest::newRow("preset and template")
        << QStringList{u"encode"_s, u"--preset"_s, u"ffmpeg"_s, u"-t"_s, u"x %m"_s, u"TREE"_s}
        << QByteArray("cantorel: --preset and --template cannot be used together");
    // "lame" is a program's name and only the beginning of three preset names; a preset has to be
    // spelt in full.
    QTest::newRow("unknown preset")
        << QStringList{u"encode"_s, u"--preset"_s, u"lame"_s, u"TREE"_s}
        << QByteArray("cantorel: unknown preset lame; use one of lame-cbr, lame-vbr-q2, "
                      "lame-vbr-q0, ffmpeg");
    QTest::newRow("presets with a directory") << QStringList{u"presets"_s, u"TREE"_s}
                                              << QByteArray("cantorel: presets takes no directory");
    QTest::newRow("a track total outside a job")
        << QStringList{u"encode"_s, u"--track-total=3"_s, u"TREE"_s}
        << QByteArray("cantorel: --track-total applies to job only");
    QTest::newRow("template with an open quote")
        << QStringList{u"encode"_s, u"-t"_s, u"lame \"%w"_s, u"TREE"_s}
        << QByteArray("cantorel: Unbalanced double quote in the encoder template.");
    QTest::newRow("template ending in a backslash")
        << QStringList{u"encode"_s, u"-t"_s, u"lame %w \\"_s, u"TREE"_s}
        << QByteArray("cantorel: The encoder template ends in a backslash.");
    // An argument that is there but empty. It is not the same as leaving -t out, which would use
    // the stored template.
    QTest::newRow("empty template")
        << QStringList{u"encode"_s, u"-n"_s, u"-t"_s, QString(), u"TREE"_s}
        << QByteArray("cantorel: The encoder template is empty.");
    // Blanks split into no words at all, so there is no program to start.
    QTest::newRow("template of blanks") << QStringList{u"encode"_s, u"--template= \t"_s, u"TREE"_s}
                                        << QByteArray("cantorel: The encoder template is empty.");
    QTest::newRow("album command and none")
        << QStringList{u"encode"_s, u"--album-command=x %F"_s, u"--no-album-command"_s, u"TREE"_s}
        << QByteArray("cantorel: --album-command and --no-album-command cannot be used together");
    QTest::newRow("album command of a job")
        << QStringList{u"job"_s, u"--album-command=x %F"_s, u"TREE/a.wav"_s, u"TREE/a.mp3"_s}
        << QByteArray("cantorel: --album-command does not apply to job");
    // %w is one wave, while the album command runs for a directory as a whole; the message lists
    // what can be used instead.
    QTest::newRow("album command with a wave's placeholder")
        << QStringList{u"encode"_s, u"-n"_s, u"--album-command"_s, u"x \"%w\""_s, u"TREE"_s}
        << QByteArray("cantorel: The album command cannot use %w: it runs once for a whole "
                      "directory, with %F, %p, %o and %a.");
    QTest::newRow("album command with an open quote")
        << QStringList{u"encode"_s, u"--album-command"_s, u"x '%F"_s, u"TREE"_s}
        << QByteArray("cantorel: Unbalanced single quote in the album command.");
    // The upper limit is MostJobs, from settings_store.h; the text here has to follow a change of
    // it.
    const QByteArray jobsHint = "; use 1 to 4096, or 0 for the default";
    QTest::newRow("jobs below one") << QStringList{u"encode"_s, u"-j"_s, u"-1"_s, u"TREE"_s}
                                    << "cantorel: invalid number of jobs -1" + jobsHint;
    QTest::newRow("jobs not a number") << QStringList{u"encode"_s, u"--jobs=four"_s, u"TREE"_s}
                                       << "cantorel: invalid number of jobs four" + jobsHint;
    // A number reader would usually take the sign; only digits are accepted.
    QTest::newRow("jobs with a sign") << QStringList{u"encode"_s, u"-j"_s, u"+2"_s, u"TREE"_s}
                                      << "cantorel: invalid number of jobs +2" + jobsHint;
    // One more than the limit, so 4096 itself is the last number allowed.
    QTest::newRow("jobs beyond the most") << QStringList{u"encode"_s, u"-j"_s, u"4097"_s, u"TREE"_s}
                                          << "cantorel: invalid number of jobs 4097" + jobsHint;
    // An option's value is the next argument, whatever it looks like.
    QTest::newRow("directory taken for the jobs")
        << QStringList{u"encode"_s, u"-j"_s, u"TREE"_s}
        << "cantorel: invalid number of jobs TREE" + jobsHint;
    QTest::newRow("directory missing") << QStringList{u"encode"_s, u"TREE/none"_s}
                                       << QByteArray("cantorel: not a directory: TREE/none");
    // It exists but is not a directory, and gets the same text as a missing one.
    QTest::newRow("directory is a file") << QStringList{u"count"_s, u"TREE/a.wav"_s}
                                         << QByteArray("cantorel: not a directory: TREE/a.wav");
}

// A refused command line gives exit code 2 and has no effect: nothing on standard output, and no
// encoder started.
void TestCommandLine::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);

    make(tree(), "a.wav");
    // Works inside longer arguments too, such as TREE/none.
    arguments.replaceInStrings(u"TREE"_s, m_tree);
    const CliResult result = run(arguments);

    QCOMPARE(result.exitCode, 2);
    // Only the first line is compared, so that a hint may follow the message.
    QCOMPARE(result.err.split('\n').first(), message.replace("TREE", tree()));
    QVERIFY(result.out.isEmpty());
    QVERIFY(records().isEmpty());
}

void TestCommandLine::jobRefusesItsWaveByAnyName_data()
{
    QTest::addColumn<QString>("mp3");

    // Each names music/x.wav, which the MP3 would be renamed over.
    QTest::newRow("through a dot") << u"./music/x.wav"_s;
    QTest::newRow("down and up again") << u"music/../music/x.wav"_s;
    QTest::newRow("through a linked directory") << u"linked/x.wav"_s;
    // A hard link is the same file under a second name. Neither the text of the paths nor resolved
    // links would show it; the files themselves have to be compared.
    QTest::newRow("a hard link to it") << u"music/hard.mp3"_s;
    QTest::newRow("a symbolic link to it") << u"music/alias.mp3"_s;
}

// A job whose MP3 is its own wave would put the MP3 in the recording's place: refused before its
// encoder starts, however the two paths are spelt.
void TestCommandLine::jobRefusesItsWaveByAnyName()
{
    QFETCH(QString, mp3);

    make(tree(), "music/x.wav");
    make(tree(), "linked -> music");
    make(tree(), "music/alias.mp3 -> x.wav");
    // Made directly, as make() knows only files, directories and symbolic links.
    QCOMPARE(
        ::link((tree() + "/music/x.wav").constData(), (tree() + "/music/hard.mp3").constData()), 0);
    struct stat before;
    QCOMPARE(::stat((tree() + "/music/x.wav").constData(), &before), 0);

    // Run in the tree, since the paths in the table are relative. -d is given on purpose: an
    // accepted job could lose the recording by the rename and by the deletion.
    const CliResult result =
        run({u"job"_s, u"--no-translate"_s, u"--no-tags"_s, u"--replaygain=off"_s, u"-d"_s, u"-t"_s,
             helperTemplate(), u"music/x.wav"_s, mp3},
            m_tree);

    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.err.split('\n').first(),
             QByteArray("cantorel: the MP3 path names the wave file itself"));
    QVERIFY(records().isEmpty());
    struct stat after;
    QCOMPARE(::stat((tree() + "/music/x.wav").constData(), &after), 0);
    // A rename over the wave would leave the name in place but with another inode, which a mere
    // check for existence would miss.
    QCOMPARE(after.st_ino, before.st_ino);
    QFile wave(m_tree + u"/music/x.wav"_s);
    QVERIFY(wave.open(QIODevice::ReadOnly));
    QCOMPARE(wave.readAll(), QByteArray("RIFF"));
}

// The stored number is 1 or 3, and the last column says whether the run went as one encoder or as
// several. That shows which number was used, without counting processes.
void TestCommandLine::jobsLeftOutAreTheDefault_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("severalEncoders");

    // There is no next argument to be the value, so the option stands alone and the stored 1
    // applies.
    QTest::newRow("-j ending the arguments") << 1 << QStringList{u"-j"_s} << false;
    QTest::newRow("--jobs ending the arguments") << 3 << QStringList{u"--jobs"_s} << true;
    QTest::newRow("-j ending a cluster") << 3 << QStringList{u"-rj"_s} << true;
    QTest::newRow("empty value") << 1 << QStringList{u"--jobs="_s} << false;
    // Zero asks for the default in so many words; the stored 3 applies, not one per processor.
    QTest::newRow("zero") << 3 << QStringList{u"-j"_s, u"0"_s} << true;
    // A number on the command line goes before the stored one.
    QTest::newRow("number given") << 1 << QStringList{u"-j"_s, u"2"_s} << true;
}

// A single wave is enough: how an encoder's output is shown depends on the number allowed and not
// on how many are running.
void TestCommandLine::jobsLeftOutAreTheDefault()
{
    QFETCH(int, stored);
    QFETCH(QStringList, options);
    QFETCH(bool, severalEncoders);

    make(tree(), "a.wav");
    writeSettingsFile("[Initialization]\nJobs=" + QByteArray::number(stored) + '\n');
    // The row's options come last, because some of them are meant to end the command line.
    const CliResult result = run(QStringList{u"encode"_s, u"--no-translate"_s, u"-t"_s,
                                             scriptTemplate(u"echo oops >&2; exit 1"_s), m_tree}
                                 + options);

    QCOMPARE(result.exitCode, 1);
    // One encoder's output passes on as it comes; that of several is shown under a failure.
    QVERIFY2(result.err.contains("Failed: a.wav (exit code 1)\n"), result.err.constData());
    // With several encoders the output is held back and printed, indented by four blanks, below
    // the failure. With one it has already been passed on, before the failure line.
    QCOMPARE(result.err.contains("(exit code 1)\n    oops\n"), severalEncoders);
    QCOMPARE(result.err.contains("oops"), true);
}

// With several encoders at once their output is kept, and only what helps to explain a failure is
// shown.
void TestCommandLine::failureShowsItsEncodersLastLines()
{
    for (const char *name : {"a.wav", "b.wav", "c.wav"})
        make(tree(), name);
    // b.wav's encoder writes 13 lines: "fine", "said 1" to "said 11" and the red one. The others
    // write one line and succeed.
    const QString script = uR"(echo mp3 > "$2"; echo "fine $1"; case "$1" in *b.wav)
            for i in 1 2 3 4 5 6 7 8 9 10 11; do echo "said $i" >&2; done;
            printf "in \033[31mred\007\n" >&2; exit 1;; esac)"_s;
    const CliResult result = run({u"encode"_s, u"-j"_s, u"3"_s, u"--no-translate"_s,
                                  u"--no-count"_s, u"-t"_s, scriptTemplate(script), m_tree});

    QCOMPARE(result.exitCode, 1);
    // Its last ten lines, indented, as a terminal shows them (the colour is no text), with their
    // control characters shown as escapes.
    QByteArray lines = "Failed: b.wav (exit code 1)\n";
    // Ten lines are the nine from "said 3" to "said 11" and the red one, so "said 2" is the first
    // that must be missing.
    for (int i = 3; i <= 11; ++i)
        lines += "    said " + QByteArray::number(i) + '\n';
    lines += "    in red\\x07\n";
    QVERIFY2(result.err.contains(lines), result.err.constData());
    QVERIFY(!result.err.contains("said 2\n"));
    // The output of the encoders that did well is kept to themselves.
    QVERIFY(!result.err.contains("fine"));
    // Standard output stays empty, so the encoders' own output there is held back too.
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err.trimmed().split('\n').last(),
             QByteArray("1 of 3 files failed. Last: b.wav (exit code 1)"));
}

// With -v the output of all encoders is passed on line by line, each line marked with its file, so
// that it can be sorted out again.
void TestCommandLine::verboseTagsEachEncoderLine()
{
    make(tree(), "a.wav");
    make(tree(), "b.wav");
    const QString script =
        uR"(echo mp3 > "$2"; n=${1##*/}; echo "out $n"; printf "tab\there\n"; echo "err $n" >&2)"_s;
    const CliResult result = run({u"encode"_s, u"-v"_s, u"-j"_s, u"2"_s, u"--no-translate"_s,
                                  u"--no-count"_s, u"-t"_s, scriptTemplate(script), m_tree});

    QCOMPARE(result.exitCode, 0);
    // Each line on the stream it was written to, after its file's name and a tab; the two
    // encoders' lines may come in any order.
    QList<QByteArray> out = result.out.split('\n');
    // The empty entry is what follows the last newline; it sorts to the front.
    std::sort(out.begin(), out.end());
    QCOMPARE(out, (QList<QByteArray>{"", "a.wav\tout a.wav", "a.wav\ttab\\there",
                                     "b.wav\tout b.wav", "b.wav\ttab\\there"}));
    // Standard error holds the program's own texts as well, so the lines are looked for one by
    // one, with the newline before them to make sure they start there.
    QVERIFY2(result.err.contains("\na.wav\terr a.wav\n"), result.err.constData());
    QVERIFY2(result.err.contains("\nb.wav\terr b.wav\n"), result.err.constData());
}

// Follows the progress line from its first drawing to its last on a narrow terminal, with one
// failure on the way.
void TestCommandLine::progressLineOnTerminal()
{
    // The name has 55 characters, and the text before it in the first drawing has 39, so on 60
    // columns it must be shortened. It sorts before the others, so it is the first file started.
    const QByteArray longName = "a-recording-whose-name-is-far-too-long-for-the-line.wav";
    for (const QByteArray &name :
         QList<QByteArray>{longName, "b.wav", "c.wav", "d.wav", "e.wav", "f.wav"})
        make(tree(), name);
    // The pause lets the line be drawn while encoders run; nothing here waits for it.
    const QString script = uR"(sleep 0.2; echo mp3 > "$2"; case "$1" in *c.wav) exit 1;; esac)"_s;
    TerminalSetup setup;
    // Narrower than the longest line would be, and wide enough for the failure text.
    setup.columns = 60;
    const TerminalRun result = runOnTerminal({"encode", "-j", "3", "--count", "--no-translate",
                                              "-t", scriptTemplate(script).toUtf8(), tree()},
                                             setup);

    QVERIFY2(result.ended, result.shown.constData());
    QCOMPARE(result.exitCode, 1);
    const QByteArray &shown = result.shown;
    // Each drawing of the line fits the terminal, the long name shortened in its middle.
    QList<QByteArray> drawn;
    // A carriage return starts a drawing over the previous one, so each line is split there as
    // well, and the erase sequence is taken out because it has no width. Less than 60 leaves the
    // last column free, so the cursor does not wrap to a new line.
    for (const QByteArray &line : shown.split('\n')) {
        for (QByteArray part : line.split('\r')) {
            part.replace("\x1b[K", "");
            QVERIFY2(part.size() < 60, part.constData());
            // The line has two forms: "files done" while the total is unknown, and "n/m files"
            // once the count is in. Other texts are left out of `drawn`.
            if (part.contains(" files, ") || part.contains(" files done, "))
                drawn.append(part);
        }
    }
    // One drawing could be the final one; two show that the line was also there during the run.
    QVERIFY2(drawn.size() >= 2, shown.constData());
    // The first encoder starts at once, before the count beside the run is in.
    QVERIFY2(drawn.first().startsWith("0 files done, 0:00 elapsed, 1 running: a-rec"),
             drawn.first().constData());
    QVERIFY2(drawn.first().contains("...") && drawn.first().endsWith(".wav"),
             drawn.first().constData());
    // Nowhere in full, so the name was cut in all drawings.
    QVERIFY(!shown.contains(longName));
    // The failure and the end text clear the line and take lines of their own above it; the
    // final state stays below them.
    QVERIFY2(shown.contains("\r\x1b[KFailed: c.wav (exit code 1)\r\n"), shown.constData());
    // It begins by going back to the start of the line and erasing it, so nothing of the progress
    // line remains beside the text.
    const QByteArray end = "\r\x1b[K1 of 6 files failed. Last: c.wav (exit code 1)\r\n";
    QVERIFY2(shown.contains(end), shown.constData());
    // Whatever comes after the end text is the last drawing, with its newline, so the shell's
    // prompt starts on a line of its own.
    const QByteArray last = shown.mid(shown.lastIndexOf(end) + end.size());
    QVERIFY2(last.startsWith("6/6 files, 100 %, ") && last.contains(", ETA ")
                 && last.endsWith("\x1b[K\r\n"),
             last.constData());
}

// The line needs a terminal that can erase, and nothing else that writes to it: a single encoder
// passes its output on there, and a dry run prints its commands there.
void TestCommandLine::whereTheProgressLineShows_data()
{
    QTest::addColumn<QList<QByteArray>>("options");
    QTest::addColumn<QByteArray>("term");
    QTest::addColumn<bool>("commandsToFile");
    QTest::addColumn<bool>("progressLine");

    QTest::newRow("several encoders")
        << QList<QByteArray>{"-j", "2"} << QByteArray("xterm") << false << true;
    QTest::newRow("one encoder") << QList<QByteArray>{"-j", "1"} << QByteArray("xterm") << false
                                 << false;
    // TERM=dumb means that erasing is not understood, so the line would pile up as text.
    QTest::newRow("dumb terminal")
        << QList<QByteArray>{"-j", "2"} << QByteArray("dumb") << false << false;
    // Only the commands go to the file; standard error is still the terminal, and the line
    // disturbs nothing there.
    QTest::newRow("dry run writing its commands to a file")
        << QList<QByteArray>{"-n"} << QByteArray("xterm") << true << true;
    QTest::newRow("dry run writing its commands to the terminal")
        << QList<QByteArray>{"-n"} << QByteArray("xterm") << false << false;
}

// The sequence that erases to the end of the line stands for the progress line: it appears when
// the line is drawn and not otherwise.
void TestCommandLine::whereTheProgressLineShows()
{
    QFETCH(QList<QByteArray>, options);
    QFETCH(QByteArray, term);
    QFETCH(bool, commandsToFile);
    QFETCH(bool, progressLine);

    make(tree(), "a.wav");
    make(tree(), "b.wav");
    TerminalSetup setup;
    setup.term = term;
    if (commandsToFile)
        setup.outputFile = QFile::encodeName(m_scratch->filePath(u"commands"_s));
    const TerminalRun result = runOnTerminal(
        QList<QByteArray>{"encode", "--no-translate", "--count", "-t", helperTemplate().toUtf8()}
            + options + QList<QByteArray>{tree()},
        setup);

    QVERIFY2(result.ended, result.shown.constData());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.shown.contains("\x1b[K"), progressLine);
    const bool dryRun = options.contains("-n");
    // The terminal turns each newline into "\r\n", so the expected texts end that way.
    QVERIFY2(withTimesAsT(result.shown)
                 .contains(dryRun ? "2 files to encode.\r\n" : "2 files encoded in T.\r\n"),
             result.shown.constData());
    // Without the line, each start is reported in a line of its own.
    if (!progressLine && !dryRun)
        QVERIFY2(result.shown.contains("Encoding a.wav into a.mp3 - (1)\r\n"),
                 result.shown.constData());
    if (commandsToFile) {
        QFile commands(m_scratch->filePath(u"commands"_s));
        QVERIFY(commands.open(QIODevice::ReadOnly));
        // One command for each wave, and no status text among them.
        QCOMPARE(commands.readAll().count('\n'), 2);
    }
}

// A stored template with an error must be reported as the setup's, since the user typed no
// template that the message could mean.
void TestCommandLine::storedTemplateThatCannotBeSplit()
{
    make(tree(), "a.wav");
    make(tree(), "b.wav");
    {
        // The block ends the store before the program reads the same file.
        const std::unique_ptr<QSettings> settings = SettingsStore::openSettingsFile(settingsFile());
        StoredSetup setup;
        // The single quote before %m is not closed, so the rest of the template belongs to the
        // quoted part.
        setup.encoderString = helperTemplate(u"'%m"_s);
        QVERIFY(SettingsStore(*settings).save(setup));
    }
    const CliResult result = run({u"encode"_s, m_tree});

    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.err.split('\n').mid(0, 2),
             (QList<QByteArray>{"cantorel: Unbalanced single quote in the encoder template.",
                                "cantorel: the template is the stored setup's; give one with -t, "
                                "or correct it in the window's Setup frame"}));
    // Said once for the run, not once for each of the two waves.
    QCOMPARE(result.err.count("Unbalanced"), 1);
    QVERIFY(records().isEmpty());
    // The stored template does not matter to count.
    QCOMPARE(run({u"count"_s, m_tree}).out, QByteArray("2\n"));
}

// Reasons why an encoder does not start at all, which have to be told apart from an encoder that
// ran and failed.
void TestCommandLine::startErrorsNameTheirCause_data()
{
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("program not found")
        << u"/nonexistent/encoder \"%w\""_s << QByteArray("program not found");
    // NOT_EXECUTABLE is replaced by the path of a script that the test writes without the execute
    // bit.
    QTest::newRow("program not executable")
        << u"NOT_EXECUTABLE \"%w\""_s << QByteArray("permission denied");
    // One argument longer than the kernel takes (128 KiB), from a template short enough to
    // pass.
    QTest::newRow("argument too long")
        << QString(QStringLiteral(CANTOREL_TEST_HELPER) + u' ' + u"%w"_s.repeated(10000))
        << QByteArray("argument list too long");
}

void TestCommandLine::startErrorsNameTheirCause()
{
    QFETCH(QString, encoder);
    QFETCH(QByteArray, reason);

    make(tree(), "a.wav");
    const QString notExecutable = m_scratch->filePath(u"encoder.sh"_s);
    QFile script(notExecutable);
    // QFile creates the file without execute permission. That stops root as well, who may run a
    // file only if someone has the execute bit.
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n");
    script.close();
    encoder.replace(u"NOT_EXECUTABLE"_s, notExecutable);
    const CliResult result =
        run({u"encode"_s, u"--no-translate"_s, u"--no-count"_s, u"-t"_s, encoder, m_tree});

    // 1 and not 2: the command line was fine, and a file failed.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("\nFailed: a.wav (" + reason + ")\n"), result.err.constData());
    QCOMPARE(result.err.trimmed().split('\n').last(),
             "1 of 1 files failed. Last: a.wav (" + reason + ')');
}

// Both options work without a command or a directory and end with 0.
void TestCommandLine::helpAndVersion()
{
    const CliResult help = run({u"--help"_s});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("encode|count"));
    QVERIFY(help.out.contains("--dry-run"));

    const CliResult version = run({u"--version"_s});
    QCOMPARE(version.exitCode, 0);
    // qVersion() is the Qt version at run time, so the comparison holds as long as the test and
    // the program load the same Qt.
    QCOMPARE(version.out, QByteArray("Cantorel " CANTOREL_VERSION "\nQt ") + qVersion() + '\n');
}

void TestCommandLine::windowWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");

    QTest::newRow("no arguments, no display") << QStringList() << QString();
    QTest::newRow("empty argument, no display") << QStringList{QString()} << QString();
    // A directory and no command is the window opened on it.
    QTest::newRow("directory, no display") << QStringList{u"TREE"_s} << QString();
    // No X server listens there: the display is set but cannot be reached.
    QTest::newRow("display that cannot be reached") << QStringList() << u":32767"_s;
}

// Without a display Qt would abort the program; instead it has to end normally with exit code 2
// and point to the command line.
void TestCommandLine::windowWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    arguments.replaceInStrings(u"TREE"_s, m_tree);

    QProcessEnvironment env = environment();
    // Any one of the three could still lead to a window system or pick a platform, so all are
    // removed before the row's display is set.
    for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
        env.remove(name);
    if (!display.isEmpty())
        env.insert(u"DISPLAY"_s, display);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(CANTOREL_BINARY), arguments);
    QVERIFY(process.waitForFinished(30000));

    // An abort by Qt would show here as a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains("cantorel: the window needs a display"), err.constData());
    QVERIFY2(err.contains("cantorel encode --help"), err.constData());
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

// A command word stays a command where a directory of that name lies in the working directory.
void TestCommandLine::commandWordBesideDirectoryOfItsName_data()
{
    QTest::addColumn<QString>("word");
    for (const QString &word : {u"encode"_s, u"count"_s, u"presets"_s, u"job"_s})
        QTest::newRow(qPrintable(word)) << word;
}

// A word without further arguments could be taken for a directory to open in the window; without a
// display that would show in the message looked for. The exit code is left alone, since presets
// alone is a complete command and encode alone is not.
void TestCommandLine::commandWordBesideDirectoryOfItsName()
{
    QFETCH(QString, word);
    // A directory of its own, so the program can only meet the one entry with the word's name.
    QTemporaryDir here;
    QVERIFY(QDir(here.path()).mkdir(word));
    QProcessEnvironment env = environment();
    for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
        env.remove(name);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(here.path());
    process.start(QStringLiteral(CANTOREL_BINARY), {word});
    QVERIFY(process.waitForFinished(30000));
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(!err.contains("the window needs a display"), err.constData());
}

// "offscreen" is Qt's platform without a screen. The user's choice of a platform must count as a
// display, although DISPLAY and WAYLAND_DISPLAY are missing.
void TestCommandLine::windowOnThePlatformTheUserChose()
{
    QProcessEnvironment env = environment();
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(CANTOREL_BINARY), QStringList());
    QVERIFY(process.waitForStarted(30000));
    // The window stays open until it is closed; a refusal would have ended the program by now.
    const bool ended = process.waitForFinished(2000);
    process.kill();
    process.waitForFinished(30000);
    QVERIFY2(!ended, process.readAllStandardError().constData());
}

// The lines of a dry run, pasted in a shell, must start the same encoders with the same arguments
// as the run itself, whatever the names contain.
void TestCommandLine::dryRunLinesCanBePasted()
{
    for (const char *entry : {"plain.wav", "it's here.wav", "$(touch pwned) `x`.wav", "sub/;b.wav"})
        makeWave(tree(), entry);
    // One list for both runs, so that the template and the options cannot drift apart.
    const QStringList options{u"-r"_s,
                              u"-d"_s,
                              u"--no-translate"_s,
                              u"-t"_s,
                              helperTemplate(u"--write-audio \"%m\" 100"_s),
                              m_tree};
    const CliResult dry = run(QStringList{u"encode"_s, u"-n"_s} + options);
    QCOMPARE(dry.exitCode, 0);
    // One line for each of the four waves.
    QCOMPARE(dry.out.count('\n'), 4);
    // The dry run itself started nothing and, in spite of -d, deleted nothing.
    QVERIFY(records().isEmpty());
    QVERIFY(QFile::exists(m_tree + u"/plain.wav"_s));

    QProcess shell;
    // -s makes the shell read its commands from standard input, as with a pipe or a paste.
    shell.start(u"sh"_s, {u"-s"_s});
    shell.write(dry.out);
    shell.closeWriteChannel();
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);
    const Records pasted = records();
    // The log is cleared so that records() holds the second run alone.
    QVERIFY(QFile::remove(m_log));

    // One encoder at a time, so that the records come in the order of the lines.
    QCOMPARE(run(QStringList{u"encode"_s, u"-j"_s, u"1"_s} + options).exitCode, 0);
    // The run's encoder writes a hidden temporary that becomes the MP3; a pasted line, with no
    // rename after it, names the MP3 itself.
    QCOMPARE(pasted, withDefaultMp3Names(records()));
    QVERIFY(!QFile::exists(m_tree + u"/pwned"_s));
}

// The list says which programs are there, as PATH finds them; a preset picked by name is the
// template the run expands.
void TestCommandLine::presets()
{
    // Has to live to the end of the test: the expectations need a PATH on which lame is found and
    // ffmpeg is not.
    const ProgramsOnPath onPath({u"lame"_s});
    QVERIFY(onPath.isValid());

    const CliResult listed = run({u"presets"_s});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.out.startsWith("lame-cbr (installed): "), listed.out.constData());
    // The template is shown indented below its preset, with its placeholders unexpanded.
    QVERIFY(listed.out.contains("\n    lame -V 0 \"%w\" \"%m\"\n"));
    QVERIFY(listed.out.contains("\nffmpeg (ffmpeg is not installed): "));

    make(tree(), "a.wav");
    const CliResult dry =
        run({u"encode"_s, u"-n"_s, u"--no-translate"_s, u"--preset"_s, u"lame-vbr-q2"_s, m_tree});
    QCOMPARE(dry.exitCode, 0);
    // The command is the preset's template with the paths put in; they contain nothing that needs
    // quotes.
    QCOMPARE(dry.out, "lame -V 2 " + QFile::encodeName(m_tree) + "/a.wav "
                          + QFile::encodeName(m_tree) + "/a.mp3\n");
}

void TestCommandLine::encoderGetsAUtf8CharacterType_data()
{
    QTest::addColumn<QStringList>("locale"); // NAME=VALUE, after every locale variable is removed

    QTest::newRow("LC_ALL=C, as a service has it") << QStringList{u"LC_ALL=C"_s, u"LANG=C.UTF-8"_s};
    QTest::newRow("no locale at all, as cron has it") << QStringList();
    QTest::newRow("a UTF-8 locale") << QStringList{u"LANG=C.UTF-8"_s};
}

// The encoder tells what it would take the titles' bytes for.
void TestCommandLine::encoderGetsAUtf8CharacterType()
{
    QFETCH(QStringList, locale);
    make(tree(), "a.wav");
    QProcessEnvironment env = environment();
    // All of them go first, so that a row holds the complete locale and nothing of the test
    // machine's mixes in.
    for (const QString &name : env.keys()) {
        if (name.startsWith(u"LC_"_s) || name == u"LANG"_s)
            env.remove(name);
    }
    // The part before the first equals sign is the name, everything after it the value.
    for (const QString &setting : std::as_const(locale))
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    QProcess process;
    process.setProcessEnvironment(env);
    // The encoder's "MP3" is the name of the character set that its locale uses, which the test
    // then reads back.
    process.start(QStringLiteral(CANTOREL_BINARY),
                  {u"encode"_s, u"--no-translate"_s, u"--no-count"_s, u"-t"_s,
                   u"sh -c 'locale charmap >\"$1\"' sh %m"_s, m_tree});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QFile mp3(m_tree + u"/a.mp3"_s);
    QVERIFY(mp3.open(QIODevice::ReadOnly));
    // UTF-8 in all rows, also under LC_ALL=C, which outranks LC_CTYPE: adding a character type to
    // the environment is not enough there.
    QCOMPARE(mp3.readAll(), QByteArray("UTF-8\n"));
}

// %k is the rate in thousands and %b the full number. The later two rows are entries stored at
// indexes 11 and 13, after the first eleven.
void TestCommandLine::bitrateOption_data()
{
    QTest::addColumn<QString>("bitrate");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("lowest") << u"8000"_s << QByteArray("enc 8 8000\n");
    QTest::newRow("new one between the first") << u"160000"_s << QByteArray("enc 160 160000\n");
    QTest::newRow("new highest") << u"320000"_s << QByteArray("enc 320 320000\n");
}

// The template uses no file name, so the one line printed depends on the bitrate alone.
void TestCommandLine::bitrateOption()
{
    QFETCH(QString, bitrate);
    QFETCH(QByteArray, line);
    make(tree(), "a.wav");
    const CliResult result = run({u"encode"_s, u"-n"_s, u"-b"_s, bitrate, u"--no-translate"_s,
                                  u"-t"_s, u"enc %k %b"_s, m_tree});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, line);
}

// Ways to run a dry run's output: `separator` is what ends each command, and `runner` is the
// program that gets them all on its standard input.
void TestCommandLine::dryRunKeepsControlCharactersInTheirCommand_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QStringList>("runner");

    // As GNU parallel does with its input: each line is one command for the user's shell.
    QTest::newRow("lines, each run by bash")
        << QStringList{u"-n"_s} << '\n'
        << QStringList{u"xargs"_s, u"-d"_s, u"\n"_s, u"-n1"_s, u"bash"_s, u"-c"_s};
    QTest::newRow("lines, each run by dash")
        << QStringList{u"-n"_s} << '\n'
        << QStringList{u"xargs"_s, u"-d"_s, u"\n"_s, u"-n1"_s, u"dash"_s, u"-c"_s};
    // cantorel encode -n DIR | sh, where Debian's sh is dash.
    QTest::newRow("lines piped into dash") << QStringList{u"-n"_s} << '\n'
                                           << QStringList{u"dash"_s};
    QTest::newRow("job lines piped into dash") << QStringList{u"-n"_s, u"--as-jobs"_s} << '\n'
                                               << QStringList{u"dash"_s};
    // With NUL as the end, which no file name can contain, a command may span several lines.
    QTest::newRow("NUL-ended commands, each run by sh")
        << QStringList{u"-n"_s, u"-0"_s} << '\0'
        << QStringList{u"xargs"_s, u"-0"_s, u"-n1"_s, u"sh"_s, u"-c"_s};
    QTest::newRow("NUL-ended commands, long option")
        << QStringList{u"--dry-run"_s, u"--null"_s} << '\0'
        << QStringList{u"xargs"_s, u"-0"_s, u"-n1"_s, u"sh"_s, u"-c"_s};
}

// Names with newlines and other control characters must neither break a command in two nor change
// on their way through different shells.
void TestCommandLine::dryRunKeepsControlCharactersInTheirCommand()
{
    QFETCH(QStringList, options);
    QFETCH(char, separator);
    QFETCH(QStringList, runner);

    if (runner.contains(u"dash"_s) && QStandardPaths::findExecutable(u"dash"_s).isEmpty())
        QSKIP("dash is not installed (Debian package dash)");

    // The names cover a line that would be a command of its own, escape sequences, quotes beside a
    // tab, a name that tries to close its quote, and a byte that is not UTF-8 beside things that
    // printf would interpret.
    const QList<QByteArray> names{"take1\ntouch PWNED\n.wav",       "esc\x1b[31mred\x7f.wav",
                                  "tab\tand 'quote' \\.wav",        "a\t';touch PWNED;#.wav",
                                  "\xff\n%s\\0 $(touch PWNED).wav", "plain.wav"};
    for (const QByteArray &name : names)
        make(tree(), name);
    const QStringList encode{u"encode"_s, u"--no-translate"_s, u"-t"_s, helperTemplate(), m_tree};
    const CliResult dry = run(encode + options);
    QCOMPARE(dry.exitCode, 0);
    // A newline printed as it is would add a line, so a count of exactly six shows that each
    // command has kept to its own.
    QCOMPARE(dry.out.count(separator), names.size());
    QVERIFY(dry.out.endsWith(separator));
    QVERIFY(records().isEmpty());

    // A job line starts cantorel itself, by name, as each host finds it on its PATH.
    QProcess shell;
    // Job lines say just "cantorel", so the built program's directory is put in front of the PATH.
    QProcessEnvironment env = environment();
    env.insert(u"PATH"_s,
               QFileInfo(QStringLiteral(CANTOREL_BINARY)).path() + u':' + env.value(u"PATH"_s));
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(m_tree);
    shell.start(runner.takeFirst(), runner);
    shell.write(dry.out);
    shell.closeWriteChannel();
    QVERIFY(shell.waitForFinished(30000));
    // A shell that stumbled over the quoting would complain here even if the exit code were 0.
    QCOMPARE(shell.readAllStandardError(), QByteArray());
    QCOMPARE(shell.exitCode(), 0);
    const Records ranByShell = records();
    QVERIFY(QFile::remove(m_log));

    QCOMPARE(run(encode + QStringList{u"-j"_s, u"1"_s}).exitCode, 0);
    // A job, as a run does, writes a hidden temporary first.
    QCOMPARE(withDefaultMp3Names(ranByShell), withDefaultMp3Names(records()));
    QVERIFY(!QFile::exists(m_tree + u"/PWNED"_s));
}

// The commands are handed to GNU parallel, which runs them at the same time and sends them through
// shells of its own, so the names are quoted once more on the way.
void TestCommandLine::dryRunFeedsParallelOnManyMachines()
{
    const QString parallel = QStandardPaths::findExecutable(u"parallel"_s);
    if (parallel.isEmpty())
        QSKIP("GNU parallel is not installed (Debian package parallel)");
    for (const char *entry : {"plain.wav", "it's here.wav", "line\nbreak.wav", "sub/b.wav"})
        makeWave(tree(), entry);
    const QStringList options{u"-r"_s,
                              u"-d"_s,
                              u"--no-translate"_s,
                              u"-t"_s,
                              helperTemplate(u"--write-audio \"%m\" 100"_s),
                              m_tree};
    // NUL-ended, to match parallel's -0: one of the names has a newline in it.
    const CliResult dry = run(QStringList{u"encode"_s, u"-n"_s, u"-0"_s} + options);
    QCOMPARE(dry.exitCode, 0);

    // ":" is the machine itself as one of the hosts, reached without ssh.
    QProcess hosts;
    QProcessEnvironment env = environment();
    // parallel runs its commands with the shell named here, so the test does not depend on the
    // user's.
    env.insert(u"SHELL"_s, u"/bin/sh"_s);
    hosts.setProcessEnvironment(env);
    // --will-cite keeps parallel's notice about citations from being printed.
    hosts.start(parallel, {u"-0"_s, u"--will-cite"_s, u"-S"_s, u":"_s});
    hosts.write(dry.out);
    hosts.closeWriteChannel();
    QVERIFY(hosts.waitForFinished(60000));
    QVERIFY2(hosts.exitCode() == 0, hosts.readAllStandardError().constData());
    Records remote = records();
    QCOMPARE(remote.size(), 4);

    // The encoders wrote the final names themselves, and no wave is deleted.
    const QStringList written{u"it's here.mp3"_s,   u"it's here.wav"_s, u"line\nbreak.mp3"_s,
                              u"line\nbreak.wav"_s, u"plain.mp3"_s,     u"plain.wav"_s};
    // Waves and MP3s side by side and nothing hidden: although -d was given, printed encoder
    // commands do not carry the deletion.
    QCOMPARE(QDir(m_tree).entryList(QDir::Files | QDir::Hidden), written);
    QCOMPARE(QDir(m_tree + u"/sub"_s).entryList(QDir::Files | QDir::Hidden),
             (QStringList{u"b.mp3"_s, u"b.wav"_s}));

    // Each host ran what Cantorel itself would have run, the MP3's final name in place of its
    // temporary.
    QVERIFY(QFile::remove(m_log));
    QCOMPARE(run(QStringList{u"encode"_s} + options).exitCode, 0);
    Records local = withDefaultMp3Names(records());
    // Neither parallel nor the run promises an order, so both lists are sorted.
    std::sort(remote.begin(), remote.end());
    std::sort(local.begin(), local.end());
    QCOMPARE(remote, local);
}

// The texts on standard error without -v, with times as T. There is no terminal here, so no row
// has a progress line.
void TestCommandLine::quietAndVerboseTexts_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("quiet");

    const QByteArray eachFile = "Encoding a.wav into a.mp3 - (1)\n"
                                "Encoding b.wav into b.mp3 - (2)\n"
                                "2 files encoded in T.\n";
    // Not on a terminal, several encoders show the same texts as one.
    QTest::newRow("one encoder") << QStringList{u"-j"_s, u"1"_s} << eachFile;
    QTest::newRow("several encoders") << QStringList{u"-j"_s, u"3"_s} << eachFile;
    // A dry run starts no file, so it reports none.
    QTest::newRow("dry run") << QStringList{u"-n"_s} << QByteArray("2 files to encode.\n");
}

// The same run twice, first plain and then with -v, each compared as a whole, so that an added or
// missing line is noticed.
void TestCommandLine::quietAndVerboseTexts()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, quiet);

    make(tree(), "a.wav");
    make(tree(), "sub/b.wav");
    // Without a count, whose total would come in at a moment of its own.
    options += QStringList{u"encode"_s,      u"-r"_s, u"--translate"_s, u"--no-count"_s, u"-t"_s,
                           helperTemplate(), m_tree};

    // The row's options stand before the word "encode" in this list, so the command word is found
    // although it is not the first argument.
    const CliResult quietRun = run(options);
    QCOMPARE(quietRun.exitCode, 0);
    QCOMPARE(withTimesAsT(quietRun.err), quiet);

    QFile::remove(m_log);
    const CliResult verbose = run(options + QStringList{u"-v"_s});
    QCOMPARE(verbose.exitCode, 0);
    const QByteArray end =
        options.contains(u"-n"_s) ? "2 files to encode.\n" : "2 files encoded in T.\n";
    // -v adds one line about the directories and one before each file; the lines of the plain run
    // stay as they are. --translate is on without a list in the tree, so the MP3s keep their
    // waves' names.
    QCOMPARE(withTimesAsT(verbose.err), "Queueing directories for later encoding.\n"
                                        "Looking up name for MP3 file.\n"
                                        "Encoding a.wav into a.mp3 - (1)\n"
                                        "Looking up name for MP3 file.\n"
                                        "Encoding b.wav into b.mp3 - (2)\n"
                                            + end);
}

// A file name in a status text must come out as visible text, in the start line, the failure and
// the end text alike.
void TestCommandLine::statusTextsShowControlCharactersEscaped()
{
    // A title escape, a screen clear, a line break, a tab, DEL and the C1 CSI (as UTF-8).
    make(tree(), "esc\x1b]0;pwned\x07\x1b[2J\nline\t\x7f\xc2\x9b.wav");
    const CliResult result = run({u"encode"_s, u"--no-translate"_s, u"--no-count"_s, u"-t"_s,
                                  helperTemplate(u"--exit 3"_s), m_tree});

    QCOMPARE(result.exitCode, 1);
    const QByteArray name = R"(esc\x1b]0;pwned\x07\x1b[2J\nline\t\x7f\u009b)";
    QCOMPARE(result.err, "Encoding " + name + ".wav into " + name
                             + ".mp3 - (1)\n"
                               "Failed: "
                             + name
                             + ".wav (exit code 3)\n"
                               "1 of 1 files failed. Last: "
                             + name + ".wav (exit code 3)\n");
}

// Without options on the command line, everything comes from the settings file.
void TestCommandLine::defaultsComeFromTheStoredSetup()
{
    make(tree(), "track01.wav");
    QFile list(m_tree + u"/names.txt"_s);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("1. Opening\n");
    list.close();
    {
        const std::unique_ptr<QSettings> settings = SettingsStore::openSettingsFile(settingsFile());
        StoredSetup setup;
        // Index 5 is 64000, so %k in the template below becomes 64.
        setup.bitRateIndex = 5;
        setup.encoderString = helperTemplate(u"-b %k --write \"%p%M\" 1"_s);
        setup.translationFilename = u"names.txt"_s;
        // Taken off "track01", the prefix leaves 01, which picks "1. Opening" from the list.
        setup.waveFilePrefix = u"track"_s;
        setup.useTranslationFile = true;
        setup.countWaves = false;
        QVERIFY(SettingsStore(*settings).save(setup));
    }
    const CliResult result = run({u"encode"_s, m_tree});

    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err.split('\n').first(),
             QByteArray("Encoding track01.wav into Opening.mp3 - (1)"));
    const Records got = records();
    QCOMPARE(got.size(), 1);
    // Only the words up to "--write" are compared: the rest depends on the name that the MP3 is
    // written under.
    QCOMPARE(got[0].mid(0, 5),
             (QList<QByteArray>{"--record", QFile::encodeName(m_log), "-b", "64", "--write"}));
    QVERIFY(exists(tree() + "/Opening.mp3"));
}

// The dry run of a settings file written by hand, as a user who edited it sees it. In `words`,
// a word that starts with "/" is a path in the tree.
void TestCommandLine::handWrittenSettingsFile_data()
{
    // Complete lines as they stand in the file; they are put in the "Initialization" group by the
    // test.
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QList<QByteArray>>("words");

    // The quotes belong to the template and must survive the reading of the file. BitRate=2 is an
    // index, and stands for 24000.
    QTest::newRow("quotes around the placeholders")
        << QByteArray(R"(EncoderString=lame -b %k "%w" "%m")"
                      "\nBitRate=2")
        << QList<QByteArray>{"lame", "-b", "24", "/track01.wav", "/track01.mp3"};
    // The same command as above, although its quotes are written with backslashes: both spellings
    // have to be read alike.
    QTest::newRow("quotes escaped by an earlier release")
        << QByteArray(R"(EncoderString=lame -b %k \"%w\" \"%m\")"
                      "\nBitRate=2")
        << QList<QByteArray>{"lame", "-b", "24", "/track01.wav", "/track01.mp3"};
    // QSettings by itself splits a value at its commas and makes a list of it; the template has to
    // come back as one text.
    QTest::newRow("equals signs and a comma in one word")
        << QByteArray(R"(EncoderString=ffmpeg -i "%w" -af volume=0.5,aresample=44100 "%m")")
        << QList<QByteArray>{
               "ffmpeg", "-i", "/track01.wav", "-af", "volume=0.5,aresample=44100", "/track01.mp3"};
    // In an INI file a semicolon can start a comment, which would cut the template off after "a".
    QTest::newRow("semicolon") << QByteArray(R"(EncoderString=lame --tt a;b "%w")")
                               << QList<QByteArray>{"lame", "--tt", "a;b", "/track01.wav"};
    QTest::newRow("comma in the track list's name")
        << QByteArray(R"(EncoderString=enc "%m")"
                      "\nTranslationFilename=songs,live.txt")
        << QList<QByteArray>{"enc", "/Opening.mp3"};
    // A missing key gives 128000, although a new StoredSetup begins with index 0, which is 8000:
    // the default for the file is not the one of the struct.
    QTest::newRow("no bitrate stored")
        << QByteArray("EncoderString=enc %b") << QList<QByteArray>{"enc", "128000"};
    // 192000 is no index, as these end at 13, so it is taken as the rate itself.
    QTest::newRow("bitrate in bit/s")
        << QByteArray("EncoderString=enc %b\nBitRate=192000") << QList<QByteArray>{"enc", "192000"};
    QTest::newRow("flag written as yes")
        << QByteArray("EncoderString=enc \"%m\"\nTranslationFilename=songs,live.txt\n"
                      "UseTranslationFile=yes")
        << QList<QByteArray>{"enc", "/Opening.mp3"};
}

// The dry run shows what the program made of the file: the template split in words, the bitrate
// and the track title.
void TestCommandLine::handWrittenSettingsFile()
{
    QFETCH(QByteArray, lines);
    QFETCH(QList<QByteArray>, words);

    make(tree(), "track01.wav");
    QFile list(m_tree + u"/songs,live.txt"_s);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("1. Opening\n");
    list.close();
    // Written as text and not through QSettings, which would escape the very characters that the
    // test is about.
    writeSettingsFile("[Initialization]\nCountWaves=False\n" + lines + '\n');

    for (QByteArray &word : words) {
        if (word.startsWith('/'))
            word.prepend(tree());
    }
    const CliResult result = run({u"encode"_s, u"-n"_s, m_tree});
    QCOMPARE(result.exitCode, 0);
    // The expected words go through the same quoting as the program's output, so the rows can list
    // them plainly.
    QCOMPARE(result.out, shellCommandLine(words) + '\n');
}

// A settings file that is no text must not stop the run: it goes on with the defaults and says so.
void TestCommandLine::unreadableSettingsFileIsSaid()
{
    make(tree(), "a.wav");
    // The literal is split because E is a hex digit and would be taken into the escape. The zero
    // bytes need the constructor with a length.
    const QByteArray binary = QByteArray("\x7f"
                                         "ELF")
                              + QByteArray(8, '\0');
    writeSettingsFile(binary);

    const CliResult result = run({u"count"_s, m_tree});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray("1\n"));
    QCOMPARE(result.err,
             u"Cannot read settings from %1: using defaults.\n"_s.arg(settingsFile()).toUtf8());
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file may be something the user wants back, so it must not be replaced by a set of
    // defaults.
    QCOMPARE(file.readAll(), binary);
}

// A FIFO in the settings file's place, which no one writes, would hold the start up for good.
void TestCommandLine::settingsFifoHoldsNothingUp()
{
    make(tree(), "a.wav");
    QVERIFY(QDir().mkpath(QFileInfo(settingsFile()).path()));
    QCOMPARE(::mkfifo(QFile::encodeName(settingsFile()).constData(), 0600), 0);

    // A program that waited for a writer would run into the limit of run() and come back with -1.
    const CliResult result = run({u"count"_s, m_tree});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray("1\n"));
    QCOMPARE(result.err,
             u"Cannot read settings from %1: it is a FIFO, not a file; using defaults.\n"_s
                 .arg(settingsFile())
                 .toUtf8());
    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(settingsFile()).constData(), &status), 0);
    // The FIFO is left as it is and not replaced by a file.
    QVERIFY(S_ISFIFO(status.st_mode));
}

// The album command given, stored, or switched off for one run: a dry run prints its line after
// the directory's files, and the lines of other hosts spell it out. In `expected`, TREE stands
// for the tree.
void TestCommandLine::albumCommandOption_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("expected"); // standard output

    // The lines for the two files, which all the rows printing plain commands begin with.
    const QByteArray files = "enc TREE/a.wav TREE/a.mp3\nenc TREE/b.wav TREE/b.mp3\n";
    // %a is the album, here the name of the directory, "tree"; %F becomes one word for each MP3.
    QTest::newRow("given") << QString() << QStringList{u"--album-command"_s, u"tag %a %F"_s}
                           << files + "tag tree TREE/a.mp3 TREE/b.mp3\n";
    // %o is the directory of the MP3s and ends in a slash.
    QTest::newRow("stored") << u"list %o %F"_s << QStringList()
                            << files + "list TREE/ TREE/a.mp3 TREE/b.mp3\n";
    QTest::newRow("given over the stored one")
        << u"list %F"_s << QStringList{u"--album-command=tag %F"_s}
        << files + "tag TREE/a.mp3 TREE/b.mp3\n";
    QTest::newRow("a stored one switched off")
        << u"list %F"_s << QStringList{u"--no-album-command"_s} << files;
    QTest::newRow("an empty one is none")
        << u"list %F"_s << QStringList{u"--album-command="_s} << files;
    // Each of these lines is one file's job on some host, and none of those knows when the
    // directory is complete. The expected text is not used for this row.
    QTest::newRow("none for the lines of single files")
        << u"list %F"_s << QStringList{u"--as-jobs"_s} << QByteArray();
    // The whole command is one quoted word, so its blanks and %F arrive unexpanded at the program
    // that does the directory.
    QTest::newRow("lines of a directory carry it")
        << u"list %F"_s << QStringList{u"--as-directory-jobs"_s}
        << QByteArray("'--album-command=list %F'");
    // Said explicitly, since the other host's own settings may have an album command stored.
    QTest::newRow("lines of a directory carry its absence")
        << QString() << QStringList{u"--as-directory-jobs"_s} << QByteArray("--no-album-command");
}

// Stores an album command, possibly an empty one, and then checks the dry run's output against the
// row.
void TestCommandLine::albumCommandOption()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, expected);

    make(tree(), "a.wav");
    make(tree(), "b.wav");
    {
        const std::unique_ptr<QSettings> settings = SettingsStore::openSettingsFile(settingsFile());
        StoredSetup setup;
        setup.albumCommand = stored;
        // Off, so that the MP3s are named after their waves and the expected lines hold.
        setup.useTranslationFile = false;
        QVERIFY(SettingsStore(*settings).save(setup));
    }
    const CliResult result = run(QStringList{u"encode"_s, u"-n"_s, u"-t"_s, u"enc %w %m"_s}
                                 + options + QStringList{m_tree});

    QCOMPARE(result.exitCode, 0);
    expected.replace("TREE", tree());
    if (options.contains(u"--as-jobs"_s)) {
        // Neither the stored command nor a trace of it may appear in the lines for single files.
        QVERIFY2(!result.out.contains("list"), result.out.constData());
        QVERIFY(result.out.contains("cantorel job"));
    } else if (options.contains(u"--as-directory-jobs"_s)) {
        // The blanks on both sides make sure that it is an argument of its own and not part of
        // another.
        QVERIFY2(result.out.contains(" " + expected + " "), result.out.constData());
    } else {
        QCOMPARE(result.out, expected);
    }
}

// Starts the tests with a QCoreApplication, so the test program needs no display; those tests that
// deal with the window set one up for the child alone.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
