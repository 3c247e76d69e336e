/*
 * Drives EncodingRun over real files in temporary directories, with fake runners in the place of
 * encoder processes. A test builds a tree, gives the run a factory that hands out FakeRunner
 * objects, starts it through runToEnd() or by hand, and then compares the commands, the signals
 * collected in a RunRecord and the files left on disk. A fake runner ends its command from the
 * event loop, so a run moves on only while that loop turns. FakeRunnerPool keeps the encoders of
 * several slots under the test's control. The wording of RunSummary::endText() is also tested on
 * summaries filled by hand.
 */
#include "engine/run/encoding_run.h"

#include <cerrno>
#include <csignal>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "engine/plan/wave_count.h"
#include "process/command_runner.h"
#include "tests/helpers/audio_files.h"
#include "tests/helpers/descriptor_paths.h"
#include "tests/helpers/little_endian.h"
#include "tests/helpers/test_files.h"

using namespace Qt::StringLiterals;

namespace {

// What the stand-in encoder of one wave file does.
struct Behaviour
{
    // The defaults describe an encoder that succeeds: it starts, writes 100 bytes of MP3 and exits
    // with 0. A wave without an entry in the behaviours gets the same, because QHash::value() then
    // returns a default Behaviour.
    int exitCode = 0;
    // When this is not 0 it wins over exitCode: the result then carries the signal and an exit
    // code of -1.
    int signal = 0;
    // An errno value such as ENOENT. When it is not 0, finishNow() writes no output, touches no
    // file and reports this error alone.
    int startError = 0;
    // Bytes of MP3 it writes; below 0 it writes none.
    qint64 mp3Size = 100;
    // It removes the wave file itself.
    bool removeWave = false;
    // It writes to the wave file while it encodes it.
    bool rewriteWave = false;
    // What it writes to its standard error, in these chunks.
    QList<QByteArray> errorOutput = {};
};

} // namespace

// Lets the data tables hold a Behaviour in a column. The unnamed namespace is closed around it
// because the macro specialises a Qt template, which C++ does not allow from within an unrelated
// namespace.
Q_DECLARE_METATYPE(Behaviour)

namespace {

// A runner that starts nothing: it records each command and finishes it from the event loop as
// the test chose. Commands have the form {program, wave path, MP3 path}, but for an album command,
// whose program is "album": it writes nothing and ends as the behaviour of "album" says.
class FakeRunner : public CommandRunner
{
    Q_OBJECT
public:
    using CommandRunner::CommandRunner;

    // The key is the bare name, so waves of the same name in different directories share one
    // entry.
    QHash<QByteArray, Behaviour> behaviours; // by wave file name
    bool hold = false;                       // stay "running" until release() or terminate()
    // Grows with each start for as long as the runner lives. The paths are stored resolved, so
    // they can be compared with paths below the test's root.
    QList<QList<QByteArray>> started;

    // All state is set before encoderStarted() goes out, because the tests' slots call release(),
    // terminate() or requestStop() from within that signal. Clearing m_signal after it would lose
    // a terminate() made there, and the command would end as if nobody had stopped it.
    void start(const QList<QByteArray> &arguments) override
    {
        // As the paths lead now: the run's descriptors are open for as long as the encoder runs.
        started.append(resolvedDescriptorPaths(arguments));
        // Kept as they came, unresolved: finishNow() opens the files by these words.
        m_arguments = arguments;
        takeInheritedDescriptors();
        m_running = true;
        // One runner serves many commands in a run with one slot; a SIGTERM left from the command
        // before would otherwise end this one too.
        m_signal = 0;
        Q_EMIT encoderStarted();
        if (!hold)
            release();
    }
    void terminate() override
    {
        // The signal is only noted here. finishNow() still writes the MP3 that the behaviour asks
        // for and then reports SIGTERM, so a terminated encoder leaves a file behind that the run
        // has to clear away.
        m_signal = SIGTERM;
        release();
    }
    bool isRunning() const override { return m_running; }

    // One call ends one command, since each call queues a finishNow(). A test that calls this or
    // terminate() itself therefore sets hold, so that start() does not queue an end of its own.
    void release()
    {
        // Even with a delay of 0 the end comes in a later turn of the event loop, after start()
        // has returned. A run thus never sees finished() inside its own call to start(), which is
        // also how a process behaves. With this object as the context, the timer does nothing if
        // the runner is destroyed first.
        QTimer::singleShot(0, this, [this] { finishNow(); });
    }

Q_SIGNALS:
    void encoderStarted();

private:
    void finishNow()
    {
        // The files through the run's descriptors, as an encoder reaches them.
        const QList<QByteArray> &arguments = m_arguments;
        const bool album = arguments.value(0) == "album";
        // The lookup relies on the word still ending in the wave's own name. Without a slash
        // lastIndexOf() gives -1, and mid(0) takes the whole word.
        const QByteArray waveName =
            album ? arguments.value(0)
                  : arguments.value(1).mid(arguments.value(1).lastIndexOf('/') + 1);
        const Behaviour behaviour = behaviours.value(waveName);
        ProcessResult result;
        result.startError = behaviour.startError;
        // A program that never started has no output and no files; the result then keeps its
        // default signal and exit code.
        if (behaviour.startError == 0) {
            // Channel 2 is the standard error. The chunks go out one by one and may break anywhere
            // in a line, so that the run has to join them.
            for (const QByteArray &chunk : behaviour.errorOutput)
                Q_EMIT outputReceived(2, chunk);
            // A size of 0 still opens the file and leaves it empty, while -1 leaves the path
            // alone: the run must treat both as no MP3. Audio made by mpegAudio() is needed above
            // 0 because the run checks what was written.
            if (behaviour.mp3Size >= 0 && arguments.size() > 2 && !album) {
                writeAsEncoder(arguments[2], QIODevice::WriteOnly,
                               behaviour.mp3Size > 0 ? mpegAudio(behaviour.mp3Size) : QByteArray());
            }
            // The MP3 is written first, so the run finds a good MP3 and meets the missing wave
            // only when it comes to delete it.
            if (behaviour.removeWave && !album)
                ::unlink(arguments[1].constData());
            // Appending four bytes changes the wave's size as well as its time while its encoder
            // is still running.
            if (behaviour.rewriteWave)
                writeAsEncoder(arguments[1], QIODevice::Append, "more");
            // A terminate() by the run goes before a signal chosen by the test.
            result.signal = m_signal ? m_signal : behaviour.signal;
            result.exitCode = result.signal ? -1 : behaviour.exitCode;
        }
        // Cleared before the signal, because a slot of finished() may start the next command on
        // this very runner. Cleared afterwards, it would mark that new command as not running. For
        // the same reason nothing below the signal may use `arguments`, which refers to a member
        // that start() replaces.
        m_running = false;
        Q_EMIT finished(result);
    }

    // A file it cannot write fails the test there and then, without returning early: the encoder
    // must still finish, or the run waits for it and the test hangs instead of failing.
    static void writeAsEncoder(const QByteArray &path, QIODevice::OpenMode mode,
                               const QByteArray &bytes)
    {
        QFile file(QString::fromUtf8(path));
        if (!file.open(mode) || file.write(bytes) != bytes.size()) {
            const QString failure = u"The stand-in encoder cannot write %1: %2"_s.arg(
                file.fileName(), file.errorString());
            QTest::qFail(qPrintable(failure), __FILE__, __LINE__);
        }
    }

    bool m_running = false;
    // SIGTERM once terminate() was called for the current command, else 0.
    int m_signal = 0;
    QList<QByteArray> m_arguments;
};

// Runners for a run with several slots: each holds its encoder until the test releases it, and
// the pool notes the order of the starts and how many ran at once.
class FakeRunnerPool : public QObject
{
public:
    QList<FakeRunner *> startOrder; // the runner of each start, in the order of the starts
    // Bare file names, one for each entry of startOrder. They are compared without directories, so
    // tests that use them give their waves different names.
    QList<QByteArray> startedWaves;
    int running = 0;
    // A high-water mark: it never goes down, and so shows after the run whether the limit on slots
    // was ever passed.
    int mostRunning = 0;
    // Lets a test note the number, release one encoder and wait until it has grown by one.
    int ended = 0;
    QHash<QByteArray, Behaviour> behaviours; // by wave file name, for every runner
    bool hold = true;

    // The returned function keeps a pointer to the pool, so the pool has to be declared before the
    // run that uses it. The runners belong to the parent that the run passes in; startOrder holds
    // plain pointers to them and is of use only while they live.
    EncodingRun::RunnerFactory factory()
    {
        return [this](QObject *parent) {
            auto *runner = new FakeRunner(parent);
            runner->hold = hold;
            // Copied when the runner is made: a change to the pool's behaviours or hold reaches no
            // runner that already exists, so tests set them before the run starts.
            runner->behaviours = behaviours;
            // Both connections are made before the run gets the runner. Qt calls slots in the
            // order they were connected, so the pool has counted an encoder out before a later
            // slot of the same finished() can start the next one. Connected after the run, the
            // pool could count four at once in a run with three slots.
            connect(runner, &FakeRunner::encoderStarted, this, [this, runner] {
                startOrder.append(runner);
                const QByteArray wave = runner->started.last().value(1);
                startedWaves.append(wave.mid(wave.lastIndexOf('/') + 1));
                // The start is added first, then compared: with two running, a third makes it 3.
                mostRunning = qMax(mostRunning, ++running);
            });
            connect(runner, &CommandRunner::finished, this, [this] {
                --running;
                ++ended;
            });
            return runner;
        };
    }
    // The runner started last that still runs.
    FakeRunner *latestRunning() const
    {
        // A runner used again stands in the list more than once. Going backwards meets its newest
        // start first, which is the one that isRunning() speaks of.
        for (auto it = startOrder.crbegin(); it != startOrder.crend(); ++it) {
            if ((*it)->isRunning())
                return *it;
        }
        // Null when nothing runs, which ends the loop in longestFirst(). Other callers wait for
        // pool.running first, so that there is a runner to get.
        return nullptr;
    }
};

// Entries of a test tree: "dir/" a directory, "name" a file, "name=text" a file with that text,
// "name -> target" a symbolic link, "name => target" a hard link, "name|" a FIFO.
void makeTree(const QString &root, const QStringList &entries)
{
    // The entries are made in the order given, so the target of a hard link must stand before the
    // link. A failed check returns from this function alone: the test is then marked as failed,
    // but its caller goes on.
    for (const QString &entry : entries) {
        // Links are looked for before the plain "=" because " => " contains that sign too:
        // "song.mp3 => song.wav" would otherwise become a file with text in it.
        if (entry.contains(u" => "_s)) {
            const QStringList parts = entry.split(u" => "_s);
            // Both names of a hard link are taken below the root. link() wants the existing name
            // first and the new one second, the reverse of how the entry is written.
            QCOMPARE(::link(QFile::encodeName(root + u'/' + parts[1]).constData(),
                            QFile::encodeName(root + u'/' + parts[0]).constData()),
                     0);
        } else if (entry.contains(u" -> "_s)) {
            // The target of a symbolic link is stored as written and so counts from the link's own
            // directory: "y/link -> ../x" leads to x beside y.
            const QStringList parts = entry.split(u" -> "_s);
            const QString link = root + u'/' + parts[0];
            QDir().mkpath(QFileInfo(link).path());
            QVERIFY(QFile::link(parts[1], link));
        } else if (entry.endsWith(u'|')) {
            QCOMPARE(::mkfifo(QFile::encodeName(root + u'/' + entry.chopped(1)).constData(), 0644),
                     0);
        } else if (entry.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(root + u'/' + entry));
        } else {
            // The first "=" divides name and text, and without one the whole entry is the name.
            // "a.mp3=" has an empty text and makes an empty file.
            const qsizetype equals = entry.indexOf(u'=');
            const QString path = root + u'/' + (equals < 0 ? entry : entry.left(equals));
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A wave with a header but no samples: its MP3 is proven by any MPEG audio at all;
            // "~SECONDS" makes one that long. An MP3 that is "mp3" or "done" holds such audio.
            const QString content = entry.mid(equals + 1);
            // No "=" gives a wave file whatever the name says, so notes.txt and x.wav.bak hold the
            // same bytes as a.wav. A walk that passes them by can go by nothing but their names.
            if (equals < 0)
                file.write(sineWave(0));
            else if (content.startsWith(u'~'))
                file.write(sineWave(content.mid(1).toDouble()));
            else if (path.endsWith(u".mp3"_s) && (content == u"mp3"_s || content == u"done"_s))
                file.write(mpegAudio(1));
            else
                file.write(content.toUtf8());
        }
    }
}

// A temporary directory that holds the test tree of `entries` (see makeTree).
struct TestTree : QTemporaryDir
{
    // The base is built before this body runs, so path() already names a directory. Its destructor
    // removes the tree with all that the run added.
    explicit TestTree(const QStringList &entries) { makeTree(path(), entries); }
};

// QTRY_VERIFY for a callback within a run, which must not return early: its encoders would be
// left running, and the test would hang instead of failing. It gives up as soon as the test has
// failed, records a timeout as the failure, and returns whether the condition came true, so that
// the callback can still end the run.
bool waitWithinRun(const std::function<bool()> &condition, const char *text, const char *file,
                   int line)
{
    // The failed state is part of the condition, so that a failure noted by a slot during the wait
    // ends it at once instead of after 30 seconds.
    if (!QTest::qWaitFor([&] { return QTest::currentTestFailed() || condition(); }, 30000))
        QTest::qFail(qPrintable(u"Timed out waiting for "_s + QLatin1StringView(text)), file, line);
    // False also when the condition came true but something else had failed by then. Callers take
    // it as a sign to wind the run up.
    return !QTest::currentTestFailed();
}

// The condition is wrapped in a lambda so that it is worked out anew at each look; passed as a
// value it would keep its first answer. Its text and the caller's line go into the failure
// message.
#define WAIT_WITHIN_RUN(condition)                                                                 \
    waitWithinRun([&] { return bool(condition); }, #condition, __FILE__, __LINE__)

// A factory that hands out `runner` for every encoder, for runs with one slot.
EncodingRun::RunnerFactory handOut(FakeRunner &runner)
{
    // The parent is ignored because the runner lives on the test's stack, declared before the run
    // so that it outlives it. With two slots both would get the same object, and the second start
    // would overwrite the arguments of the first.
    return [&runner](QObject *) {
        return &runner;
    };
}

// What a run tells through its signals, in the order it was told. runToEnd() only appends to the
// lists, so a record used for two runs holds the texts of both, while summary is that of the last.
struct RunRecord
{
    QStringList statuses;
    // Taken from commandReady, which also comes in a dry run, where no runner exists to record
    // anything.
    QList<QList<QByteArray>> commands;
    QStringList failures; // "NAME (REASON)"
    QList<QByteArray> unreadable;
    RunSummary summary;
};

// Connects the record, starts the run and turns the event loop until finished() comes. The
// connections hang on `context`, which dies on return, so the same run can be started again with
// another record without adding to the first.
void runToEnd(EncodingRun &run, const RunOptions &options, RunRecord &record)
{
    QObject context;
    QObject::connect(&run, &EncodingRun::statusChanged, &context,
                     [&record](const QString &text) { record.statuses.append(text); });
    QObject::connect(&run, &EncodingRun::commandReady, &context,
                     [&record](const QList<QByteArray> &arguments) {
                         // Resolved inside the slot, while the descriptors in the words are still
                         // open; after the run the same words would lead nowhere or to another
                         // file.
                         record.commands.append(resolvedDescriptorPaths(arguments));
                     });
    QObject::connect(&run, &EncodingRun::fileFailed, &context,
                     [&record](const QString &name, const QString &reason, const QByteArray &) {
                         record.failures.append(name + u" ("_s + reason + u')');
                     });
    QObject::connect(&run, &EncodingRun::directoryUnreadable, &context,
                     [&record](const QByteArray &path) { record.unreadable.append(path); });
    QObject::connect(&run, &EncodingRun::finished, &context,
                     [&record](const RunSummary &summary) { record.summary = summary; });
    // Made before start() and waited on after it. The 30 seconds are a limit against a hang, not a
    // time that a run is expected to take.
    QSignalSpy finished(&run, &EncodingRun::finished);
    run.start(options);
    // start() has to return with the run still going. QSignalSpy::wait() counts only signals that
    // arrive after it is called, so a run that finished inside start() would make the wait below
    // time out.
    QVERIFY(run.isRunning());
    QVERIFY(finished.wait(30000));
    QVERIFY(!run.isRunning());
}

// The smallest options that encode a tree. Tests change single fields after this call, and what
// they leave alone keeps the default of RunOptions.
RunOptions baseOptions(const QString &root)
{
    RunOptions options;
    options.directory = QFile::encodeName(root);
    // Gives the three words that FakeRunner expects: program, wave, MP3. The quotes keep a path
    // with blanks in it one word.
    options.commandTemplate = "enc \"%w\" \"%m\"";
    // Without a pause, a wave whose MP3 is proven goes at once, and tests that delete do not wait.
    options.deletePauseMs = 0;
    return options;
}

// The wave paths of the commands, relative to the root.
QStringList wavePaths(const QList<QList<QByteArray>> &commands, const QString &root)
{
    // Cuts the root and the slash after it, so root must not end in a slash: with root "/tmp/t",
    // mid(7) of "/tmp/t/a/w.wav" leaves "a/w.wav".
    QStringList paths;
    for (const QList<QByteArray> &command : commands)
        paths.append(QString::fromUtf8(command.value(1)).mid(root.size() + 1));
    return paths;
}

// Every entry under `root` whose name begins with ".", as paths relative to it.
QStringList hiddenEntries(const QString &root)
{
    // Finds what a run may have left behind, since its temporaries have names that begin with a
    // dot. Most tests expect an empty list.
    QStringList hidden;
    // QDir leaves out names with a leading dot unless Hidden is given, and FIFOs and the like
    // unless System is given.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(u'.'))
            hidden.append(path.mid(root.size() + 1));
    }
    return hidden;
}

// lstat() does not follow a link, so a link counts as existing even when its target is gone.
bool exists(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// The wave files under `root`, by their paths below it as bytes, sorted: QDir cannot name those
// that are not UTF-8.
QList<QByteArray> wavesUnder(const QByteArray &root, const QByteArray &below = {})
{
    QList<QByteArray> waves;
    // `below` is empty or ends in a slash, so that names can simply be joined to it. A directory
    // that cannot be opened gives an empty list and no failure.
    DIR *listing = ::opendir((root + '/' + below).constData());
    if (!listing)
        return waves;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // A link to a directory has the type of a link, so it is not entered and a loop of links
        // cannot keep this going.
        if (entry->d_type == DT_DIR)
            waves += wavesUnder(root, below + name + '/');
        else if (name.endsWith(".wav"))
            waves.append(below + name);
    }
    ::closedir(listing);
    // readdir() promises no order. Callers sort their expected names in the same way, so the two
    // lists can be compared as they are.
    std::sort(waves.begin(), waves.end());
    return waves;
}

// The tests compare whole lists of statuses, so these have to match what the run says letter for
// letter.
const QString QueueingText = u"Queueing directories for later encoding."_s;
const QString LookupText = u"Looking up name for MP3 file."_s;
const QString WaitingText = u"Waiting for current job to finish before stopping."_s;
const QString StoppedText = u"Stopped after 1 file."_s;

} // namespace

// The class has no fields: what a test needs it makes itself, so the tests and their rows do not
// depend on each other. Where a name_data() stands beside a test, QTest calls it first and then
// runs the test once for each row.
class TestEncodingRun : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void walkOrder_data();
    void walkOrder();
    void statusTexts_data();
    void statusTexts();
    void everySubdirectoryIsWalked();
    void stopDuringEncoder_data();
    void stopDuringEncoder();
    void stopDuringPause();
    void pauseBeforeDeleteHoldsNoEncoder();
    void stopTwiceActsOnce();
    void terminateKeepsTheWave();
    void waveNotFoundSaysWhy_data();
    void waveNotFoundSaysWhy();
    void deleteRules_data();
    void deleteRules();
    void unprovenWavesAreKept_data();
    void unprovenWavesAreKept();
    void loudnessNotMeasuredIsSaid();
    void duplicateMp3Names();
    void noRecordingIsLost_data();
    void noRecordingIsLost();
    void directoryThatLooksLikeAnOption();
    void templateThatCannotBeSplit();
    void dryRunStartsAndDeletesNothing();
    void unreadableDirectory();
    void slotsStayFilledInWalkOrder();
    void longestFirst_data();
    void longestFirst();
    void stopWithSeveralRunning_data();
    void stopWithSeveralRunning();
    void stopNowBesideARealFailure_data();
    void stopNowBesideARealFailure();
    void deleteWaitsForItsOwnMp3();
    void outputAsATerminalShowsIt_data();
    void outputAsATerminalShowsIt();
    void progressAndTimeLeft();
    void tagsReachTheEncoder_data();
    void tagsReachTheEncoder();
    void skipWhatIsUpToDate_data();
    void skipWhatIsUpToDate();
    void outputTree();
    void outputTreeRefused_data();
    void outputTreeRefused();
    void endText_data();
    void endText();
    void albumCommand_data();
    void albumCommand();
    void albumCommandAndTheStop_data();
    void albumCommandAndTheStop();
};

void TestEncodingRun::walkOrder_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("recurse");
    QTest::addColumn<QStringList>("expected");

    // The entries are given out of order on purpose, so the expected order can only come from the
    // run. In each directory its own files come first, then a subdirectory with all that is below
    // it before the next one.
    QTest::newRow("files before subdirectories, depth first")
        << QStringList{u"b/x.wav"_s, u"a/y/z.wav"_s, u"a/w.wav"_s, u"top.wav"_s, u"c.WAV"_s} << true
        << QStringList{u"c.WAV"_s, u"top.wav"_s, u"a/w.wav"_s, u"a/y/z.wav"_s, u"b/x.wav"_s};
    // Compared byte by byte, capitals would come first: A.wav, Track02.wav, b.wav, track10.wav,
    // and C/ before b2/. Ignoring case puts b.wav second and b2/ before C/.
    QTest::newRow("names sorted ignoring case")
        << QStringList{u"b.wav"_s, u"A.wav"_s,   u"track10.wav"_s, u"Track02.wav"_s,
                       u"C/"_s,    u"C/d.wav"_s, u"b2/e.wav"_s}
        << true << QStringList{u"A.wav"_s,       u"b.wav"_s,    u"Track02.wav"_s,
                               u"track10.wav"_s, u"b2/e.wav"_s, u"C/d.wav"_s};
    QTest::newRow("recurse off stays in the directory")
        << QStringList{u"a.wav"_s, u"sub/b.wav"_s} << false << QStringList{u"a.wav"_s};
    // Names with a leading dot are passed over, directories among them. "wav" has no dot and so no
    // extension, and a directory called dir.wav is walked like any other, not taken for a wave.
    QTest::newRow("hidden and other entries")
        << QStringList{u".hidden.wav"_s, u".dir/a.wav"_s, u"notes.txt"_s,        u"wav"_s,
                       u"x.wav.bak"_s,   u"real.wav"_s,   u"dir.wav/inner.wav"_s}
        << true << QStringList{u"real.wav"_s, u"dir.wav/inner.wav"_s};
    // The link leads back to the root. If it were entered, a.wav and b.wav would be found again
    // and again.
    QTest::newRow("link loop is not entered again")
        << QStringList{u"a.wav"_s, u"loop/b.wav"_s, u"loop/back -> .."_s} << true
        << QStringList{u"a.wav"_s, u"loop/b.wav"_s};
    QTest::newRow("link to a directory is not entered")
        << QStringList{u"x/a.wav"_s, u"y/link -> ../x"_s} << true << QStringList{u"x/a.wav"_s};
    // A link to a file is encoded under its own name and counts as a second wave, unlike a link to
    // a directory in the row above.
    QTest::newRow("link to a wave file is a wave file")
        << QStringList{u"a.wav"_s, u"b.wav -> a.wav"_s} << false
        << QStringList{u"a.wav"_s, u"b.wav"_s};
}

void TestEncodingRun::walkOrder()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, recurse);
    QFETCH(QStringList, expected);

    TestTree root(entries);
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(root.path());
    options.recurse = recurse;
    RunRecord record;
    runToEnd(run, options, record);

    // With one slot, the order of the starts is the order of the walk.
    QCOMPARE(wavePaths(runner.started, root.path()), expected);
    // The commands that the run announced must be the ones it started, word for word, once the
    // descriptors in both are resolved.
    QCOMPARE(record.commands, runner.started);
    QCOMPARE(record.summary.handedToEncoder, quint64(expected.size()));
    QCOMPARE(record.summary.failed, 0u);
}

void TestEncodingRun::statusTexts_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("recurse");
    QTest::addColumn<bool>("countEnabled");
    QTest::addColumn<bool>("useTranslation");
    QTest::addColumn<QStringList>("expected");

    const QStringList nested{u"one.wav"_s, u"sub/two.wav"_s, u"sub/deeper/three.wav"_s};
    // A subdirectory is announced when its parent is listed, hence one queueing text before
    // one.wav and another before two.wav. The number goes on from 1 to 3 across directories, and
    // the empty text at the end clears the line because nothing failed.
    QTest::newRow("counting off, numbering goes on in subdirectories")
        << nested << true << false << false
        << QStringList{QueueingText,
                       u"Encoding one.wav into one.mp3 - (1)"_s,
                       QueueingText,
                       u"Encoding two.wav into two.mp3 - (2)"_s,
                       u"Encoding three.wav into three.mp3 - (3)"_s,
                       QString()};
    // The 7 comes from options.waveTotal, set in the test, and not from the three files here: it
    // shows that the run uses the total it was given.
    QTest::newRow("counting on shows the total")
        << nested << true << true << false
        << QStringList{QueueingText,
                       u"Encoding one.wav into one.mp3 - (1/7)"_s,
                       QueueingText,
                       u"Encoding two.wav into two.mp3 - (2/7)"_s,
                       u"Encoding three.wav into three.mp3 - (3/7)"_s,
                       QString()};
    QTest::newRow("recurse off writes no queueing text")
        << nested << false << false << false
        << QStringList{u"Encoding one.wav into one.mp3 - (1)"_s, QString()};
    // Empty directories are announced as well, though no file follows.
    QTest::newRow("one queueing text per subdirectory")
        << QStringList{u"a/"_s, u"b/"_s, u"c/"_s} << true << false << false
        << QStringList{QueueingText, QueueingText, QueueingText, QString()};
    // The four characters ".WAV" go and ".mp3" is added in lower case; the rest of the name keeps
    // its case.
    QTest::newRow("only the last four characters are replaced")
        << QStringList{u"SONG.WAV"_s} << false << false << false
        << QStringList{u"Encoding SONG.WAV into SONG.mp3 - (1)"_s, QString()};
    QTest::newRow("lookup text before every file")
        << QStringList{u"track01.wav"_s, u"other.wav"_s, u"tracks.txt=1. Intro\n"_s} << false
        << false << true
        << QStringList{LookupText, u"Encoding other.wav into other.mp3 - (1)"_s, LookupText,
                       u"Encoding track01.wav into Intro.mp3 - (2)"_s, QString()};
    // Both waves are called track01.wav, so a list carried over from the upper directory would
    // show as a second Top.mp3.
    QTest::newRow("each directory has its own track list")
        << QStringList{u"track01.wav"_s, u"tracks.txt=Top\n"_s, u"sub/track01.wav"_s,
                       u"sub/tracks.txt=Below\n"_s}
        << true << false << true
        << QStringList{QueueingText,
                       LookupText,
                       u"Encoding track01.wav into Top.mp3 - (1)"_s,
                       LookupText,
                       u"Encoding track01.wav into Below.mp3 - (2)"_s,
                       QString()};
    QTest::newRow("no wave files")
        << QStringList{u"readme.txt"_s} << true << true << true << QStringList{QString()};
}

void TestEncodingRun::statusTexts()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, recurse);
    QFETCH(bool, countEnabled);
    QFETCH(bool, useTranslation);
    QFETCH(QStringList, expected);

    TestTree root(entries);
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    // A trailing slash on the directory must make no difference to the texts.
    RunOptions options = baseOptions(root.path() + u'/');
    options.recurse = recurse;
    options.countEnabled = countEnabled;
    options.waveTotal = 7;
    options.useTranslation = useTranslation;
    options.translationFile = "tracks.txt";
    options.prefix = "track";
    RunRecord record;
    runToEnd(run, options, record);

    QCOMPARE(record.statuses, expected);
}

void TestEncodingRun::everySubdirectoryIsWalked()
{
    QTemporaryDir root;
    QStringList entries;
    // Three digits with leading zeros make the order of the names the order of the numbers;
    // without them d10 would sort before d2. The list can then serve as the expected order as it
    // is.
    for (int i = 0; i < 250; ++i)
        entries.append(u"d%1/x.wav"_s.arg(i, 3, 10, QChar(u'0')));
    makeTree(root.path(), entries);
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(root.path());
    options.recurse = true;
    RunRecord record;
    runToEnd(run, options, record);

    QCOMPARE(wavePaths(runner.started, root.path()), entries);
    QCOMPARE(record.statuses.count(QueueingText), 250);
    // The last status is the empty closing text, so the text of the last file is the one before
    // it.
    QCOMPARE(record.statuses.value(record.statuses.size() - 2),
             u"Encoding x.wav into x.mp3 - (250)"_s);
}

void TestEncodingRun::stopDuringEncoder_data()
{
    QTest::addColumn<bool>("deleteWaveFiles");
    QTest::addColumn<bool>("useTranslation");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("the encoder runs to its end, nothing more starts")
        << false << false
        << QStringList{QueueingText, u"Encoding a.wav into a.mp3 - (1)"_s, WaitingText,
                       StoppedText};
    QTest::newRow("with delete: no delete, and no text of one")
        << true << false
        << QStringList{QueueingText, u"Encoding a.wav into a.mp3 - (1)"_s, WaitingText,
                       StoppedText};
    // After the encoder's end the run still looks up the name of b.wav, and only then ends without
    // encoding it. The list does not exist, so a.wav keeps its own name.
    QTest::newRow("with translation: the next name is still looked up")
        << false << true
        << QStringList{QueueingText, LookupText, u"Encoding a.wav into a.mp3 - (1)"_s,
                       WaitingText,  LookupText, StoppedText};
}

void TestEncodingRun::stopDuringEncoder()
{
    QFETCH(bool, deleteWaveFiles);
    QFETCH(bool, useTranslation);
    QFETCH(QStringList, expected);

    TestTree root({u"a.wav"_s, u"b.wav"_s, u"sub/c.wav"_s});
    FakeRunner runner;
    runner.hold = true;
    EncodingRun run(handOut(runner));
    // The stop arrives in the middle of the first start, before the encoder's end is queued. hold
    // is on, so the release() here is the one end that this command gets.
    QObject::connect(&runner, &FakeRunner::encoderStarted, &run, [&] {
        run.requestStop();
        runner.release();
        QVERIFY(run.stopRequested());
    });
    RunOptions options = baseOptions(root.path());
    options.recurse = true;
    options.deleteWaveFiles = deleteWaveFiles;
    options.useTranslation = useTranslation;
    options.translationFile = "missing.txt";
    RunRecord record;
    runToEnd(run, options, record);

    QCOMPARE(record.statuses, expected);
    // Neither b.wav nor the wave in the subdirectory may start after the stop.
    QCOMPARE(runner.started.size(), 1);
    QCOMPARE(record.summary.handedToEncoder, 1u);
    QVERIFY(record.summary.stopped);
    QVERIFY(exists(root.filePath(u"a.wav"_s)));
    // The stop came before its MP3 was proven, and still the MP3 lands.
    QVERIFY(exists(root.filePath(u"a.mp3"_s)));
}

void TestEncodingRun::stopDuringPause()
{
    TestTree root({u"a.wav"_s, u"b.wav"_s, u"c.wav"_s});
    FakeRunner runner;
    runner.hold = true;
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(root.path());
    options.deleteWaveFiles = true;
    // Twice the 30 seconds that runToEnd() waits, so the test can pass only if the stop cuts the
    // pause short.
    options.deletePauseMs = 60000;
    RunRecord record;
    // a's MP3 is in place and its pause has begun (or is about to) while b encodes.
    QObject::connect(&runner, &FakeRunner::encoderStarted, &run, [&] {
        // The first start is a.wav, which simply goes on; the stop is kept for the second, when
        // a.wav waits for its delete.
        if (runner.started.size() == 1) {
            runner.release();
            return;
        }
        // The MP3 may land after b.wav has started, so the slot turns the event loop until it is
        // there. Stopping earlier would test a stop before the proof, which stopDuringEncoder()
        // already does.
        WAIT_WITHIN_RUN(exists(root.filePath(u"a.mp3"_s)));
        run.requestStop();
        runner.release();
    });
    runToEnd(run, options, record);

    // Neither wave goes, and no text says one would.
    QCOMPARE(record.statuses, (QStringList{u"Encoding a.wav into a.mp3 - (1)"_s,
                                           u"Encoding b.wav into b.mp3 - (2)"_s, WaitingText,
                                           u"Stopped after 2 files."_s}));
    QCOMPARE(runner.started.size(), 2);
    for (const QString &name : {u"a"_s, u"b"_s}) {
        QVERIFY(exists(root.filePath(name + u".wav"_s)));
        QVERIFY(exists(root.filePath(name + u".mp3"_s)));
    }
}

void TestEncodingRun::pauseBeforeDeleteHoldsNoEncoder()
{
    TestTree root({u"a.wav"_s, u"b.wav"_s, u"c.wav"_s});
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    // Which waves were still there as each encoder started.
    QList<QStringList> wavesAtStart;
    QObject::connect(&runner, &FakeRunner::encoderStarted, &run, [&] {
        wavesAtStart.append(QDir(root.path()).entryList({u"*.wav"_s}, QDir::Files));
    });
    RunOptions options = baseOptions(root.path());
    options.deleteWaveFiles = true;
    // Long enough for all three encoders to start before the first delete falls due. They take no
    // time of their own, so a run that held its slot during the pause would have deleted a.wav
    // before b.wav started.
    options.deletePauseMs = 300;
    RunRecord record;
    runToEnd(run, options, record);

    const QStringList all{u"a.wav"_s, u"b.wav"_s, u"c.wav"_s};
    // Three starts, and at each of them all three waves still there: the pause of one file ran
    // beside the encoding of the next.
    QCOMPARE(wavesAtStart, (QList<QStringList>{all, all, all}));
    QCOMPARE(QDir(root.path()).entryList({u"*.wav"_s}, QDir::Files), QStringList());
    QCOMPARE(QDir(root.path()).entryList({u"*.mp3"_s}, QDir::Files),
             (QStringList{u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s}));
    QCOMPARE(record.statuses.last(), QString());
}

void TestEncodingRun::stopTwiceActsOnce()
{
    TestTree root({u"a.wav"_s, u"b.wav"_s});
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    // The second request comes at once after the first, while the run is already stopping. hold
    // stays off, so the encoder ends by itself.
    QObject::connect(&runner, &FakeRunner::encoderStarted, &run, [&run] {
        run.requestStop();
        run.requestStop();
    });
    RunRecord record;
    runToEnd(run, baseOptions(root.path()), record);

    QCOMPARE(record.statuses.count(WaitingText), 1);
    QCOMPARE(runner.started.size(), 1);
    QCOMPARE(record.summary.failed, 0u);
    QCOMPARE(record.statuses.last(), u"Stopped after 1 file."_s);
}

void TestEncodingRun::waveNotFoundSaysWhy_data()
{
    QTest::addColumn<bool>("tooLong"); // else b.wav goes as the first encoder starts

    // a.wav is listed before b.wav, so b.wav is already in the run's list when it is removed.
    QTest::newRow("gone before its encoder starts") << false;
    QTest::newRow("its path too long for the system is no obstacle") << true;
}

// A wave listed but not found at its start says what the system said. A path too long for the
// system is no obstacle: the wave is reached through its directory, open.
void TestEncodingRun::waveNotFoundSaysWhy()
{
    QFETCH(bool, tooLong);

    TestTree root({});
    QByteArray directory = QFile::encodeName(root.path());
    // Listed through a path the system takes, looked at through one it does not.
    const QByteArray longName = QByteArray(251, 'w') + ".wav";
    // Room left for the names of the MP3's temporaries beside it.
    constexpr qsizetype directoryLength = 3900;
    while (tooLong && directory.size() < directoryLength) {
        // Adds pieces of at most 200 characters and cuts the last to fit: at 3800 it adds a slash
        // and 99 characters and so ends at 3900. The long wave name then makes 3900 + 1 + 255 =
        // 4156 bytes, more than the 4096 Linux takes for a path, while "/a.wav" still fits.
        directory +=
            '/' + QByteArray(qMin<qsizetype>(200, directoryLength - directory.size() - 1), 'd');
        QCOMPARE(::mkdir(directory.constData(), 0755), 0);
    }
    const QByteArray waveName = tooLong ? longName : QByteArray("b.wav");
    QVERIFY(writeFile(directory + "/a.wav", "RIFF"));
    // Names in this directory are reached through its descriptor with openat() and its relatives,
    // which need no full path.
    const int held = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(held >= 0);
    // Must be made relative to the descriptor, for the full path would already be refused here.
    // O_EXCL makes sure that the file is new.
    const int wave =
        ::openat(held, waveName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    QVERIFY(wave >= 0 && ::write(wave, "RIFF", 4) == 4);
    ::close(wave);
    // Nothing removes a name that long by its path.
    const auto removeWave = qScopeGuard([&] {
        ::unlinkat(held, waveName.constData(), 0);
        ::close(held);
    });
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    QObject::connect(&runner, &FakeRunner::encoderStarted, &run, [&] {
        if (!tooLong)
            ::unlink((directory + "/b.wav").constData());
    });
    RunOptions options = baseOptions(QFile::decodeName(directory));
    // One slot keeps b.wav waiting until a.wav has started, which is the moment it is removed.
    options.jobs = 1;
    RunRecord record;
    runToEnd(run, options, record);

    if (tooLong) {
        QCOMPARE(record.failures, QStringList());
        QCOMPARE(runner.started.size(), 2);
        // The MP3's name is as long as the wave's, 255 bytes, so it has to be looked up and
        // removed through the descriptor as well. Both MP3s are taken away here so that the deep
        // directory is empty when the tree goes.
        const QByteArray mp3 = waveName.chopped(4) + ".mp3";
        struct stat status;
        QCOMPARE(::fstatat(held, mp3.constData(), &status, 0), 0);
        QCOMPARE(::unlinkat(held, mp3.constData(), 0), 0);
        QCOMPARE(::unlinkat(held, "a.mp3", 0), 0);
        return;
    }
    // The failure is told for b.wav, and no second encoder starts for it.
    QCOMPARE(record.failures, QStringList{u"b.wav (wave file vanished)"_s});
    QCOMPARE(runner.started.size(), 1);
}

void TestEncodingRun::terminateKeepsTheWave()
{
    TestTree root({u"a.wav"_s, u"b.wav"_s});
    FakeRunner runner;
    runner.hold = true;
    EncodingRun run(handOut(runner));
    QObject::connect(&runner, &FakeRunner::encoderStarted, &run, [&run] {
        // The stop comes first, so that the run takes the end by SIGTERM as its own doing and does
        // not report a failure.
        run.requestStop();
        run.terminateEncoder();
    });
    RunOptions options = baseOptions(root.path());
    options.deleteWaveFiles = true;
    RunRecord record;
    runToEnd(run, options, record);

    // Stopped, not failed.
    QCOMPARE(record.failures, QStringList());
    QCOMPARE(record.summary.failed, 0u);
    QVERIFY(exists(root.filePath(u"a.wav"_s)));
    // The fake encoder writes its MP3 even when it is terminated, so an empty list shows that the
    // run removed it.
    QCOMPARE(hiddenEntries(root.path()), QStringList());
    QCOMPARE(runner.started.size(), 1);
    // One file was handed out and it did not finish: 1 - 1 gives the 0 of the text.
    QCOMPARE(record.statuses.last(),
             u"Stopped after 0 files; 1 ended while encoding, its wave kept."_s);
}

void TestEncodingRun::deleteRules_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("failure");
    // The age given to a regular song.mp3 that is there before the run.
    QTest::addColumn<int>("staleAgeSeconds");

    const QStringList wave{u"song.wav"_s};
    // An empty failure text means that the file must not fail at all.
    QTest::newRow("good MP3 lets the wave go") << Behaviour{} << wave << true << QString() << 0;
    QTest::newRow("exit 3 keeps the wave")
        << Behaviour{.exitCode = 3} << wave << false << u"exit code 3"_s << 3600;
    QTest::newRow("killed by a signal")
        << Behaviour{.signal = 9} << wave << false << u"killed by signal 9"_s << 3600;
    // The two errors of a start are told in words, unlike exit codes and signals, which are told
    // by number.
    QTest::newRow("program not found")
        << Behaviour{.startError = ENOENT} << wave << false << u"program not found"_s << 3600;
    QTest::newRow("program may not run")
        << Behaviour{.startError = EACCES} << wave << false << u"permission denied"_s << 3600;
    QTest::newRow("no MP3 written")
        << Behaviour{.mp3Size = -1} << wave << false << u"no MP3 written"_s << 3600;
    QTest::newRow("empty MP3") << Behaviour{.mp3Size = 0} << wave << false << u"no MP3 written"_s
                               << 3600;
    // The encoder writes nothing, but an MP3 of that name is there already. Taking it for the
    // result would let the wave go for an old file. This row and the two with other ages make it
    // an hour old, an hour ahead and brand-new, so that no look at the time can tell it apart.
    QTest::newRow("stale MP3 from an earlier run")
        << Behaviour{.mp3Size = -1} << QStringList{u"song.wav"_s, u"song.mp3=old"_s} << false
        << u"no MP3 written"_s << 3600;
    // Followed, the link leads to a file that is there and not empty: the wave itself, which would
    // then be deleted on its own evidence.
    QTest::newRow("MP3 is a link to the wave")
        << Behaviour{.mp3Size = -1} << QStringList{u"song.wav"_s, u"song.mp3 -> song.wav"_s}
        << false << u"no MP3 written"_s << 3600;
    QTest::newRow("stale MP3 dated in the future")
        << Behaviour{.mp3Size = -1} << QStringList{u"song.wav"_s, u"song.mp3=old"_s} << false
        << u"no MP3 written"_s << -3600;
    QTest::newRow("stale MP3 a moment old")
        << Behaviour{.mp3Size = -1} << QStringList{u"song.wav"_s, u"song.mp3=old"_s} << false
        << u"no MP3 written"_s << 0;
    // The entry song.mp3/x makes song.mp3 a directory, with a file in it.
    QTest::newRow("MP3 name is a directory")
        << Behaviour{} << QStringList{u"song.wav"_s, u"song.mp3/x"_s} << false
        << u"unsafe MP3 name"_s << 3600;
    // Opening a FIFO for writing waits for a reader, so a run that simply opened this name could
    // hang.
    QTest::newRow("MP3 name is a FIFO") << Behaviour{} << QStringList{u"song.wav"_s, u"song.mp3|"_s}
                                        << false << u"unsafe MP3 name"_s << 3600;
    // The MP3 may have been made from the earlier content, so it is no proof for the wave as it
    // now stands.
    QTest::newRow("wave rewritten while it was encoded")
        << Behaviour{.rewriteWave = true} << wave << false
        << u"wave file changed while it was encoded"_s << 0;
    // The encoder's MP3 is good here, and it is the delete itself that fails. `deleted` is false
    // because the run did not remove the wave, although it is gone.
    QTest::newRow("wave gone before the delete")
        << Behaviour{.removeWave = true} << wave << false << u"cannot delete"_s << 3600;
}

void TestEncodingRun::deleteRules()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(QStringList, entries);
    QFETCH(bool, deleted);
    QFETCH(QString, failure);
    QFETCH(int, staleAgeSeconds);

    TestTree root(entries);
    const QByteArray staleMp3 = QFile::encodeName(root.filePath(u"song.mp3"_s));
    struct stat status;
    // lstat() and the check for a regular file leave out the link, whose date would be set on the
    // wave it leads to, and also the directory and the FIFO.
    if (::lstat(staleMp3.constData(), &status) == 0 && S_ISREG(status.st_mode)) {
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        // A negative age lies ahead: less -3600 is one hour later than now.
        times[0].tv_sec -= staleAgeSeconds;
        times[1] = times[0];
        QCOMPARE(::utimensat(AT_FDCWD, staleMp3.constData(), times, 0), 0);
    }
    FakeRunner runner;
    runner.behaviours.insert(QByteArrayLiteral("song.wav"), behaviour);
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(root.path());
    options.deleteWaveFiles = true;
    RunRecord record;
    runToEnd(run, options, record);

    // Where the encoder removed the wave, its absence says nothing about the run.
    if (!behaviour.removeWave)
        QCOMPARE(exists(root.filePath(u"song.wav"_s)), !deleted);
    // The delete step is said only for a wave that goes.
    QCOMPARE(record.statuses.contains(u"Deleting song.wav"_s), deleted);
    QCOMPARE(hiddenEntries(root.path()), QStringList());
    if (failure.isEmpty()) {
        QVERIFY(record.failures.isEmpty());
        QCOMPARE(record.statuses.last(), QString());
    } else {
        // The reason must be the same in the signal and in the closing text, where the one file is
        // counted as "1 of 1".
        QCOMPARE(record.failures, QStringList{u"song.wav ("_s + failure + u')'});
        QCOMPARE(record.statuses.last(),
                 u"1 of 1 files failed. Last: song.wav ("_s + failure + u')');
    }
}

void TestEncodingRun::unprovenWavesAreKept_data()
{
    QTest::addColumn<QByteArray>("wave");
    QTest::addColumn<QString>("why");

    // MPEG audio in a wave (format 0x0055): its header tells no playing time.
    const QByteArray compressed = "RIFF" + littleEndian32(36 + 4) + "WAVEfmt " + littleEndian32(16)
                                  + littleEndian16(0x0055) + littleEndian16(1)
                                  + littleEndian32(8000) + littleEndian32(1000) + littleEndian16(1)
                                  + littleEndian16(0) + "data" + littleEndian32(4) + "mpeg";
    // The size in the header is right: 36 is 4 bytes of "WAVE", 24 of the format chunk and 8 of
    // the data chunk's head, and 4 bytes of data follow. What keeps the length unknown is the
    // format alone.
    QTest::newRow("compressed format") << compressed << u"its format does not tell its length"_s;
    // As a recorder that lost power can leave it: an encoder reads such a file as raw samples,
    // of any length.
    QByteArray zeroed = sineWave(1);
    zeroed.replace(0, 4, QByteArray(4, '\0'));
    QTest::newRow("first four bytes zeroed") << zeroed << u"its header cannot be read"_s;
    // RIFX marks a wave with its numbers in big-endian order. Here only the tag is changed, so the
    // rest of the header is still little-endian.
    QByteArray bigEndian = sineWave(1);
    bigEndian.replace(0, 4, "RIFX");
    QTest::newRow("RIFX header") << bigEndian << u"its header cannot be read"_s;
    QTest::newRow("no header at all") << QByteArray("RIFF") << u"its header cannot be read"_s;
}

// Nothing but a proven length lets a recording go: a wave whose length cannot be read keeps its
// MP3 and is itself kept, with a word for every such file; without deleting, nothing is said.
void TestEncodingRun::unprovenWavesAreKept()
{
    QFETCH(QByteArray, wave);
    QFETCH(QString, why);

    FakeRunner runner;
    EncodingRun run(handOut(runner));
    // Both passes use the same run and the same runner, so the second also shows that a run can be
    // started again after it has finished.
    for (const bool deleteWaveFiles : {true, false}) {
        // plain.wav is the control: its header can be read, so it goes when deleting is on, which
        // shows that the other two were kept for their own sake.
        TestTree root({u"plain.wav"_s});
        for (const char *name : {"a.wav", "b.wav"})
            QVERIFY(writeFile(QFile::encodeName(root.filePath(QLatin1StringView(name))), wave));
        RunOptions options = baseOptions(root.path());
        options.deleteWaveFiles = deleteWaveFiles;
        RunRecord record;
        runToEnd(run, options, record);

        QCOMPARE(record.failures, QStringList());
        // One text for each file, in walk order, and none at all when deleting is off, since
        // nobody asked for the waves to go.
        QCOMPARE(record.statuses.filter(u"Kept "_s),
                 deleteWaveFiles ? QStringList({u"Kept a.wav: "_s + why, u"Kept b.wav: "_s + why})
                                 : QStringList());
        QVERIFY(exists(root.filePath(u"a.wav"_s)));
        QVERIFY(exists(root.filePath(u"b.wav"_s)));
        QVERIFY(exists(root.filePath(u"a.mp3"_s)));
        QCOMPARE(exists(root.filePath(u"plain.wav"_s)), !deleteWaveFiles);
    }
}

// A header that claims more channels than the meter takes is said for its file, which is encoded
// and lands all the same.
void TestEncodingRun::loudnessNotMeasuredIsSaid()
{
    // No rates, so no length either: the stand-in's MP3 is not checked against one.
    const QByteArray many = "RIFF" + littleEndian32(36 + 8) + "WAVEfmt " + littleEndian32(16)
                            + littleEndian16(1) + littleEndian16(65535) + littleEndian32(0)
                            + littleEndian32(0) + littleEndian16(0) + littleEndian16(16) + "data"
                            + littleEndian32(8) + QByteArray(8, '\0');
    TestTree root({u"plain.wav"_s});
    QVERIFY(writeFile(QFile::encodeName(root.filePath(u"many.wav"_s)), many));
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(root.path());
    // Asks for the loudness of each track, which is where the number of channels matters.
    options.replayGain = ReplayGainMode::Track;
    RunRecord record;
    runToEnd(run, options, record);

    QCOMPARE(record.failures, QStringList());
    // plain.wav is measured in the same run and must give no such text, so the list has exactly
    // one entry.
    QCOMPARE(record.statuses.filter(u"loudness"_s),
             QStringList{u"many.wav: loudness not measured: its header claims 65535 channels, "
                         u"where the meter takes 1 to 64; its MP3 gets no ReplayGain tags."_s});
    QVERIFY(exists(root.filePath(u"many.mp3"_s)));
}

void TestEncodingRun::duplicateMp3Names()
{
    // a1's title takes z.wav's own name and a2's takes a1.wav's, ignoring case: both fall back to
    // their own names. b.wav's own name equals B.wav's but for case, which a case-insensitive
    // volume would merge into one file: it is not encoded at all.
    TestTree root({u"a1.wav"_s, u"a2.wav"_s, u"z.wav"_s, u"B.wav"_s, u"b.wav"_s,
                   u"list.txt=1. z\n2. A1\n"_s});
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(root.path());
    options.deleteWaveFiles = true;
    options.useTranslation = true;
    options.translationFile = "list.txt";
    options.prefix = "a";
    RunRecord record;
    runToEnd(run, options, record);

    // The refused b.wav uses up no number: B.wav is 3 and z.wav is 4, although b.wav stands
    // between them.
    QCOMPARE(
        record.statuses.filter(u"Encoding "_s),
        (QStringList{u"Encoding a1.wav into a1.mp3 - (1)"_s, u"Encoding a2.wav into a2.mp3 - (2)"_s,
                     u"Encoding B.wav into B.mp3 - (3)"_s, u"Encoding z.wav into z.mp3 - (4)"_s}));
    QCOMPARE(record.failures, QStringList{u"b.wav (MP3 name already used)"_s});
    QVERIFY(exists(root.filePath(u"b.wav"_s)));
    QVERIFY(!exists(root.filePath(u"a1.wav"_s)));
    // b.wav was never handed to an encoder but still counts among the files: four encoded and one
    // refused make five.
    QCOMPARE(record.statuses.last(), u"1 of 5 files failed. Last: b.wav (MP3 name already used)"_s);
}

void TestEncodingRun::noRecordingIsLost_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("trackList"); // names the MP3s when not empty
    QTest::addColumn<bool>("deleteWaveFiles");
    QTest::addColumn<QStringList>("expectedMp3s");

    const QStringList two{u"track01.wav"_s, u"track02.wav"_s};
    const QStringList bothDefault{u"track01.mp3"_s, u"track02.mp3"_s};
    // The length has to be given because the text holds a NUL, where QByteArray would otherwise
    // stop reading. The first title cannot be a file name and falls back to track01; the second
    // line must still be found behind the NUL.
    QTest::newRow("NUL in a title") << two << QByteArray("1. track02.wav\0\n2. Two\n", 24) << false
                                    << QStringList{u"track01.mp3"_s, u"Two.mp3"_s};
    QTest::newRow("other control characters in titles")
        << two << QByteArray("1. a\tb\n2. c\x1b[2Jd\n") << true << bothDefault;
    QStringEncoder utf16(QStringConverter::Utf16LE);
    // In this form each letter is followed by a zero byte, and no mark at the start tells so. Read
    // byte by byte, the titles would be full of NULs and fall back to the waves' own names.
    QTest::newRow("UTF-16 list without a byte-order mark")
        << two << QByteArray(utf16(u"1. Intro\r\n2. Outro\r\n"_s)) << true
        << QStringList{u"Intro.mp3"_s, u"Outro.mp3"_s};
    // An encoder that wrote through this link would overwrite the recording while reading it. The
    // MP3 has to replace the link, and the wave has to stay as it was.
    QTest::newRow("symbolic link at the MP3 name to the wave")
        << QStringList{u"song.wav"_s, u"song.mp3 -> song.wav"_s} << QByteArray() << false
        << QStringList{u"song.mp3"_s};
    // Both names are one and the same file here, so nothing about the name shows the danger:
    // opening song.mp3 for writing would empty the wave.
    QTest::newRow("hard link at the MP3 name to the wave")
        << QStringList{u"song.wav"_s, u"song.mp3 => song.wav"_s} << QByteArray() << false
        << QStringList{u"song.mp3"_s};
    // The first title is used, and the second, equal but for case, gives way to the wave's own
    // name.
    QTest::newRow("titles that differ only in case")
        << two << QByteArray("1. Intro\n2. INTRO\n") << true
        << QStringList{u"Intro.mp3"_s, u"track02.mp3"_s};
    // Take.mp3 belongs to Take.wav, so the title "take" is refused for track01.wav even though no
    // such MP3 exists yet.
    QTest::newRow("title that is another wave's name but for case")
        << QStringList{u"Take.wav"_s, u"track01.wav"_s} << QByteArray("1. take\n") << true
        << QStringList{u"Take.mp3"_s, u"track01.mp3"_s};
    // Such titles would give "..mp3", "...mp3" and ".hidden.mp3", names that listings leave out.
    QTest::newRow("titles that make hidden names")
        << QStringList{u"track01.wav"_s, u"track02.wav"_s, u"track03.wav"_s}
        << QByteArray("1. .\n2. ..\n3. .hidden\n") << true
        << QStringList{u"track01.mp3"_s, u"track02.mp3"_s, u"track03.mp3"_s};
    // With ".mp3" the name would have 304 characters, above the 255 bytes that Linux file systems
    // commonly allow.
    QTest::newRow("title longer than a name may be")
        << QStringList{u"track01.wav"_s} << QByteArray("1. " + QByteArray(300, 'x')) << true
        << QStringList{u"track01.mp3"_s};
    // Intro.mp3 exists as a directory, which the MP3 cannot replace, so the wave's own name is
    // used. The list of MP3s below takes files only and does not show that directory.
    QTest::newRow("title whose name is a directory")
        << QStringList{u"track01.wav"_s, u"Intro.mp3/inner"_s} << QByteArray("1. Intro\n") << true
        << QStringList{u"track01.mp3"_s};
}

// Whatever the names and the links, each wave file is either where it was, unchanged, or gone
// for its complete MP3; the run creates nothing but MP3s and leaves nothing hidden behind.
void TestEncodingRun::noRecordingIsLost()
{
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, trackList);
    QFETCH(bool, deleteWaveFiles);
    QFETCH(QStringList, expectedMp3s);

    TestTree root(entries);
    if (!trackList.isEmpty()) {
        QFile list(root.filePath(u"list.txt"_s));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(trackList);
    }
    // Taken after the track list is written, so that list.txt is not mistaken for something the
    // run made.
    const QStringList before = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QStringList waves = QDir(root.path()).entryList({u"*.wav"_s}, QDir::Files);
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(root.path());
    options.deleteWaveFiles = deleteWaveFiles;
    options.useTranslation = !trackList.isEmpty();
    options.translationFile = "list.txt";
    options.prefix = "track";
    RunRecord record;
    runToEnd(run, options, record);

    QCOMPARE(record.failures, QStringList());
    QStringList mp3s;
    for (const QFileInfo &info : QDir(root.path()).entryInfoList({u"*.mp3"_s}, QDir::Files)) {
        // A link that the run left in place is passed over, so its name is then missing from the
        // list and the comparison fails.
        if (!info.isSymLink())
            mp3s.append(info.fileName());
    }
    // QDir sorts by name ignoring case, and the expected lists are written in that order:
    // track01.mp3 before Two.mp3.
    QCOMPARE(mp3s, expectedMp3s);
    for (const QString &mp3 : mp3s) {
        QFile file(root.filePath(mp3));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The encoder's audio, whole, behind the tags written to it.
        QVERIFY(file.readAll().endsWith(mpegAudio(100)));
    }
    for (const QString &wave : waves) {
        QFile file(root.filePath(wave));
        // With deleting on, all waves must be gone, because each got its MP3. With it off, each
        // must still hold the bytes that makeTree() wrote.
        if (deleteWaveFiles) {
            QVERIFY2(!file.exists(), qPrintable(wave));
        } else {
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(wave));
            QCOMPARE(file.readAll(), sineWave(0));
        }
    }
    const QStringList after = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &name : after) {
        // New names may only be MP3s; a name that was there before is allowed whatever it is.
        if (!before.contains(name))
            QVERIFY2(name.endsWith(u".mp3"_s), qPrintable(name));
    }
    QCOMPARE(hiddenEntries(root.path()), QStringList());
}

void TestEncodingRun::directoryThatLooksLikeAnOption()
{
    TestTree root({u"-weird/a.wav"_s});
    const QString previous = QDir::currentPath();
    // The directory is given as the relative name "-weird", so the process has to stand in its
    // parent.
    QVERIFY(QDir::setCurrent(root.path()));
    // The working directory belongs to the whole process, so it is put back on each way out, also
    // when a check fails. The guard is declared after the tree and so runs before the tree is
    // removed.
    auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(root.path());
    options.directory = "-weird";
    options.dryRun = true;
    RunRecord record;
    runToEnd(run, options, record);

    // The "./" in front keeps a program from reading the path as an option, since the word no
    // longer begins with a dash.
    QCOMPARE(record.commands,
             (QList<QList<QByteArray>>{{"enc", "./-weird/a.wav", "./-weird/a.mp3"}}));
}

void TestEncodingRun::templateThatCannotBeSplit()
{
    TestTree root({u"a.wav"_s});
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(root.path());
    // The quote is never closed, so no command can be made for any file. The run still has to end
    // by itself and name the file.
    options.commandTemplate = "enc \"%w";
    RunRecord record;
    runToEnd(run, options, record);

    QVERIFY(runner.started.isEmpty());
    QCOMPARE(record.failures, QStringList{u"a.wav (cannot start)"_s});
    // The complaint about the quote comes as a text of its own before the closing one, because
    // "cannot start" alone does not say why.
    QCOMPARE(record.statuses.size(), 3);
    QVERIFY(record.statuses[1].contains(u"quote"_s));
    QCOMPARE(record.statuses[2], u"1 of 1 files failed. Last: a.wav (cannot start)"_s);
}

void TestEncodingRun::dryRunStartsAndDeletesNothing()
{
    // The hidden file is named like the temporaries of a run, so a real run could take it for a
    // leftover to clear away.
    TestTree root({u"a.wav"_s, u"sub/b.wav"_s, u".cantorel-1-2-3.mp3=left by a dead run"_s});
    // Not merely no start: a dry run must not even ask for a runner.
    bool factoryUsed = false;
    EncodingRun run([&factoryUsed](QObject *parent) {
        factoryUsed = true;
        return new FakeRunner(parent);
    });
    RunOptions options = baseOptions(root.path());
    options.recurse = true;
    options.deleteWaveFiles = true;
    options.dryRun = true;
    // The option is in bits per second and %k gives thousands of them: 64000 becomes the word 64.
    options.bitrate = QByteArrayLiteral("64000");
    options.commandTemplate = "enc -b %k \"%w\" \"%m\"";
    RunRecord record;
    runToEnd(run, options, record);

    const QByteArray p = QFile::encodeName(root.path()) + '/';
    QCOMPARE(record.commands,
             (QList<QList<QByteArray>>{{"enc", "-b", "64", p + "a.wav", p + "a.mp3"},
                                       {"enc", "-b", "64", p + "sub/b.wav", p + "sub/b.mp3"}}));
    QVERIFY(!factoryUsed);
    QVERIFY(exists(root.filePath(u"a.wav"_s)));
    QVERIFY(exists(root.filePath(u"sub/b.wav"_s)));
    QVERIFY(!exists(root.filePath(u"a.mp3"_s)));
    QVERIFY(!record.statuses.join(u'|').contains(u"Deleting"_s));
    // Not even a leftover is removed, and no lock file is made.
    QCOMPARE(hiddenEntries(root.path()), QStringList{u".cantorel-1-2-3.mp3"_s});
    // The commands of a dry run are counted as handed over although nothing was started.
    QCOMPARE(record.summary.handedToEncoder, 2u);
    QVERIFY(record.statuses.join(u'|').contains(u"Encoding a.wav into a.mp3 - (1)"_s));

    // Without the file texts the commands are the same, and only the walk's own texts come.
    options.fileTexts = false;
    options.useTranslation = true;
    RunRecord quiet;
    runToEnd(run, options, quiet);
    QCOMPARE(quiet.commands, record.commands);
    // The text for "sub" and the empty closing text remain. No lookup is said either, although the
    // track list is now switched on.
    QCOMPARE(quiet.statuses, (QStringList{QueueingText, QString()}));
}

void TestEncodingRun::unreadableDirectory()
{
    QTemporaryDir root;
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    RunRecord record;
    // The name below the root was never made, so the very first directory cannot be listed. The
    // run must still report it and end with finished().
    runToEnd(run, baseOptions(root.filePath(u"gone"_s)), record);

    QCOMPARE(record.unreadable, QList<QByteArray>{QFile::encodeName(root.filePath(u"gone"_s))});
    QCOMPARE(record.summary.unreadableDirectories, 1u);
    QVERIFY(record.summary.anythingFailed());
    // Without a failed file there is no "Last:" part; the closing text tells the directory alone.
    QCOMPARE(record.statuses, QStringList{u"1 directory could not be read."_s});
}

void TestEncodingRun::longestFirst_data()
{
    // "name=size": a wave of that many bytes.
    QTest::addColumn<QStringList>("waves");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<bool>("counted");
    QTest::addColumn<int>("countWaitMs");
    QTest::addColumn<QStringList>("expected");

    // The sizes are 1, 1, 1, 5, 1 and 9 bytes. With two slots, a.wav goes first, then f.wav with 9
    // and d.wav with 5, and then b, c and e, which are equal and so keep the order of the walk.
    const QStringList mixed{u"a.wav=1"_s, u"b.wav=1"_s, u"c.wav=1"_s,
                            u"d.wav=5"_s, u"e.wav=1"_s, u"sub/f.wav=9"_s};
    // The first starts at once, the others wait for the count; then the longest go first.
    QTest::newRow("longest first once counted, equal ones in walk order")
        << mixed << 2 << true << 30000
        << QStringList{u"a.wav"_s, u"f.wav"_s, u"d.wav"_s, u"b.wav"_s, u"c.wav"_s, u"e.wav"_s};
    // Three slots, yet live.wav is the second to start although the walk comes to it last: the 60
    // bytes would otherwise begin when the songs are nearly done and run on alone.
    QTest::newRow("a concert after the songs")
        << QStringList{u"a.wav=2"_s, u"b.wav=2"_s, u"c.wav=2"_s, u"d.wav=2"_s, u"z/live.wav=60"_s}
        << 3 << true << 30000
        << QStringList{u"a.wav"_s, u"live.wav"_s, u"b.wav"_s, u"c.wav"_s, u"d.wav"_s};
    QTest::newRow("equal sizes in walk order")
        << QStringList{u"a.wav=3"_s, u"b.wav=3"_s, u"c.wav=3"_s, u"d.wav=3"_s, u"s/e.wav=3"_s} << 2
        << true << 30000 << QStringList{u"a.wav"_s, u"b.wav"_s, u"c.wav"_s, u"d.wav"_s, u"e.wav"_s};
    // Without the wait, the slots fill in walk order, and the longest go first after them.
    QTest::newRow("no wait for the count")
        << mixed << 2 << true << 0
        << QStringList{u"a.wav"_s, u"b.wav"_s, u"f.wav"_s, u"d.wav"_s, u"c.wav"_s, u"e.wav"_s};
    // With a single slot the order cannot shorten the run, so the walk's order stays, even though
    // sizes are known.
    QTest::newRow("one slot keeps the walk order")
        << mixed << 1 << true << 30000
        << QStringList{u"a.wav"_s, u"b.wav"_s, u"c.wav"_s, u"d.wav"_s, u"e.wav"_s, u"f.wav"_s};
    QTest::newRow("no count, no sizes: the walk order")
        << mixed << 2 << false << 30000
        << QStringList{u"a.wav"_s, u"b.wav"_s, u"c.wav"_s, u"d.wav"_s, u"e.wav"_s, u"f.wav"_s};
}

void TestEncodingRun::longestFirst()
{
    QFETCH(QStringList, waves);
    QFETCH(int, jobs);
    QFETCH(bool, counted);
    QFETCH(int, countWaitMs);
    QFETCH(QStringList, expected);

    QStringList entries;
    for (const QString &wave : waves) {
        const qsizetype equals = wave.indexOf(u'=');
        // Turns the number into that many characters: "d.wav=5" becomes "d.wav=xxxxx", a file of
        // five bytes. These are no waves inside; only their size counts here.
        entries.append(wave.left(equals + 1) + QString(wave.mid(equals + 1).toInt(), u'x'));
    }
    TestTree root(entries);
    FakeRunnerPool pool;
    EncodingRun run(pool.factory());
    RunOptions options = baseOptions(root.path());
    options.recurse = true;
    options.jobs = jobs;
    options.countEnabled = counted;
    options.countWaitMs = countWaitMs;
    // Stays true once a progress report has carried a total, which is how the test learns that the
    // count is in.
    bool countIn = false;
    connect(&run, &EncodingRun::progressChanged, this,
            [&countIn](const RunProgress &progress) { countIn = countIn || progress.total > 0; });
    QSignalSpy finished(&run, &EncodingRun::finished);
    run.start(options);
    // No encoder is released before the count is in, so each later choice is made with the sizes
    // known.
    if (counted)
        QTRY_VERIFY_WITH_TIMEOUT(countIn, 30000);
    // All slots are filled before the first release, also in the row that does not wait for the
    // count; this fixes which waves came first.
    QTRY_COMPARE_WITH_TIMEOUT(pool.running, jobs, 30000);
    // One encoder ends at a time, so that each start shows the choice of the moment.
    while (FakeRunner *runner = pool.latestRunning()) {
        const int ended = pool.ended;
        runner->release();
        QTRY_COMPARE_WITH_TIMEOUT(pool.ended, ended + 1, 30000);
    }
    // The last end may have brought finished() while the loop above was still waiting, so its
    // number is compared; wait() would look for one more signal.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);

    QStringList startedWaves;
    for (const QByteArray &wave : pool.startedWaves)
        startedWaves.append(QString::fromUtf8(wave));
    QCOMPARE(startedWaves, expected);
    const auto summary = finished.first().first().value<RunSummary>();
    QCOMPARE(summary.handedToEncoder, quint64(expected.size()));
    // The summary holds a total only if a count was made.
    QCOMPARE(summary.counted.has_value(), counted);
}

void TestEncodingRun::slotsStayFilledInWalkOrder()
{
    const QStringList waves{u"a.wav"_s, u"b.wav"_s, u"c.wav"_s,    u"d.wav"_s,
                            u"e.wav"_s, u"f.wav"_s, u"sub/g.wav"_s};
    TestTree root(waves);
    FakeRunnerPool pool;
    EncodingRun run(pool.factory());
    RunOptions options = baseOptions(root.path());
    options.recurse = true;
    options.deleteWaveFiles = true;
    options.jobs = 3;
    QSignalSpy finished(&run, &EncodingRun::finished);
    run.start(options);
    // The latest started ends first, so a slow early file never holds the others.
    for (qsizetype done = 0; done < waves.size(); ++done) {
        // Three slots as long as there are files for them: with seven files, 3 while up to four
        // are done, then 2, then 1.
        const int expected = int(qMin<qsizetype>(3, waves.size() - done));
        QTRY_COMPARE_WITH_TIMEOUT(pool.running, expected, 30000);
        QCOMPARE(run.runningEncoders(), expected);
        // Cannot be null here, because the comparison above has just found at least one encoder
        // running.
        pool.latestRunning()->release();
    }
    // The last release has only queued the encoder's end, so finished() cannot have come before
    // this wait begins.
    QVERIFY(finished.wait(30000));

    QCOMPARE(pool.mostRunning, 3);
    QCOMPARE(pool.startedWaves,
             (QList<QByteArray>{"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav", "g.wav"}));
    const auto summary = finished.first().first().value<RunSummary>();
    QCOMPARE(summary.handedToEncoder, 7u);
    QCOMPARE(summary.failed, 0u);
    QCOMPARE(QDir(root.path()).entryList({u"*.wav"_s}, QDir::Files), QStringList());
    // Six and not seven: entryList() does not look into sub, where the MP3 of g.wav is.
    QCOMPARE(QDir(root.path()).entryList({u"*.mp3"_s}, QDir::Files).size(), 6);
}

void TestEncodingRun::stopWithSeveralRunning_data()
{
    QTest::addColumn<bool>("now");
    QTest::newRow("stop lets them finish") << false;
    QTest::newRow("stop now ends them") << true;
}

void TestEncodingRun::stopWithSeveralRunning()
{
    QFETCH(bool, now);

    TestTree root({u"a.wav"_s, u"b.wav"_s, u"c.wav"_s, u"d.wav"_s, u"e.wav"_s});
    FakeRunnerPool pool;
    EncodingRun run(pool.factory());
    RunOptions options = baseOptions(root.path());
    options.deleteWaveFiles = true;
    options.jobs = 3;
    RunRecord record;
    // Set up before the run starts, but fires only once runToEnd() turns the event loop. The wait
    // inside it then lets all three encoders start.
    QTimer::singleShot(0, &run, [&] {
        const bool allRunning = WAIT_WITHIN_RUN(pool.running == 3);
        run.requestStop();
        // If the encoders never came up, the run is ended all the same, so that the test fails
        // instead of hanging.
        if (now || !allRunning) {
            run.terminateEncoder();
            return;
        }
        for (FakeRunner *runner : std::as_const(pool.startOrder))
            runner->release();
    });
    runToEnd(run, options, record);

    // d.wav and e.wav were waiting for a slot, and the stop keeps them from starting.
    QCOMPARE(pool.startedWaves, (QList<QByteArray>{"a.wav", "b.wav", "c.wav"}));
    QVERIFY(record.summary.stopped);
    // After a stop nothing is deleted: every wave is still there.
    QCOMPARE(QDir(root.path()).entryList({u"*.wav"_s}, QDir::Files).size(), 5);
    const QStringList mp3s = QDir(root.path()).entryList({u"*.mp3"_s}, QDir::Files);
    // Stopped files are no failures.
    QCOMPARE(record.failures, QStringList());
    if (now) {
        // The number counts files ended by the stop, apart from failures, so that the closing text
        // can say that their waves were kept.
        QCOMPARE(record.summary.endedWhileEncoding, 3u);
        QCOMPARE(mp3s, QStringList());
    } else {
        QCOMPARE(mp3s, (QStringList{u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s}));
    }
    QCOMPARE(hiddenEntries(root.path()), QStringList());
}

void TestEncodingRun::stopNowBesideARealFailure_data()
{
    QTest::addColumn<Behaviour>("first");
    QTest::addColumn<QString>("failure");

    QTest::newRow("the encoder failed") << Behaviour{.exitCode = 1} << u"exit code 1"_s;
    QTest::newRow("a signal nobody here sent") << Behaviour{.signal = 9} << u"killed by signal 9"_s;
}

// One file fails on its own; stop now then ends the other.
void TestEncodingRun::stopNowBesideARealFailure()
{
    QFETCH(Behaviour, first);
    QFETCH(QString, failure);

    TestTree root({u"a.wav"_s, u"b.wav"_s, u"c.wav"_s});
    FakeRunnerPool pool;
    // Only a.wav misbehaves; b.wav has no entry and would succeed if it were allowed to finish.
    pool.behaviours.insert("a.wav", first);
    EncodingRun run(pool.factory());
    RunOptions options = baseOptions(root.path());
    options.deleteWaveFiles = true;
    options.jobs = 2;
    options.countEnabled = true;
    options.waveTotal = 3;
    RunRecord record;
    QTimer::singleShot(0, &run, [&] {
        const bool bothRunning = WAIT_WITHIN_RUN(pool.running == 2);
        run.requestStop();
        if (bothRunning) {
            // a.wav ends by itself after the stop was asked for, with the outcome chosen in the
            // row. It must be told as a failure in spite of the stop.
            pool.startOrder.first()->release();
            // Waits until a.wav is out, so that stop now finds b.wav alone. Sent earlier, it would
            // end a.wav with SIGTERM and hide its own failure.
            WAIT_WITHIN_RUN(pool.running == 1);
        }
        run.terminateEncoder();
    });
    runToEnd(run, options, record);

    QCOMPARE(pool.startedWaves, (QList<QByteArray>{"a.wav", "b.wav"}));
    QCOMPARE(record.failures, QStringList{u"a.wav ("_s + failure + u')'});
    QCOMPARE(record.summary.failed, 1u);
    QCOMPARE(record.summary.endedWhileEncoding, 1u);
    // Two files were handed out and one of them was ended, so the stop came "after 1 of 3 files",
    // and that one is the failed one.
    QCOMPARE(record.statuses.last(), u"Stopped after 1 of 3 files: 1 failed (a.wav, "_s + failure
                                         + u"), 1 ended while encoding, its wave kept."_s);
    // Hidden files are asked for as well: neither an MP3 nor a temporary may remain from the two
    // encoders.
    QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{u"a.wav"_s, u"b.wav"_s, u"c.wav"_s}));
}

void TestEncodingRun::deleteWaitsForItsOwnMp3()
{
    TestTree root({u"a.wav"_s, u"b.wav"_s});
    FakeRunnerPool pool;
    EncodingRun run(pool.factory());
    RunOptions options = baseOptions(root.path());
    options.deleteWaveFiles = true;
    options.jobs = 2;
    QSignalSpy finished(&run, &EncodingRun::finished);
    run.start(options);
    QTRY_COMPARE_WITH_TIMEOUT(pool.running, 2, 30000);
    // b ends first and is deleted; a, still encoding, keeps its wave.
    pool.startOrder[1]->release();
    // The delete follows the encoder's end at some later turn of the event loop, so it is waited
    // for.
    QTRY_VERIFY_WITH_TIMEOUT(!exists(root.filePath(u"b.wav"_s)), 30000);
    QVERIFY(exists(root.filePath(u"b.mp3"_s)));
    QVERIFY(exists(root.filePath(u"a.wav"_s)));
    // While a.wav is being encoded, no file stands under the MP3's final name, so nobody can take
    // a half-written one for the result.
    QVERIFY(!exists(root.filePath(u"a.mp3"_s)));
    pool.startOrder[0]->release();
    QVERIFY(finished.wait(30000));
    QVERIFY(!exists(root.filePath(u"a.wav"_s)));
    QVERIFY(exists(root.filePath(u"a.mp3"_s)));
}

void TestEncodingRun::outputAsATerminalShowsIt_data()
{
    // `written` holds the chunks as the encoder sends them, `lines` what is passed on while it
    // runs, and `shown` the text given with the failure. The last two differ where the encoder
    // goes back over lines it has already written.
    QTest::addColumn<QList<QByteArray>>("written");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("shown");

    // The chunks break inside words: "tw" and "o" must come out as "two". "three" has no line end
    // and is passed on when the encoder ends.
    QTest::newRow("lines split over reads")
        << QList<QByteArray>{"one\ntw", "o\nthr", "ee"} << QList<QByteArray>{"one", "two", "three"}
        << QByteArray("one\ntwo\nthree\n");
    // A carriage return goes back to the start of the line, so 10% and 50% are written over and
    // only 100% is left when the line ends.
    QTest::newRow("a meter redrawn with carriage returns gives its last state")
        << QList<QByteArray>{"start\n10%\r", "50%\r100%\n", "done"}
        << QList<QByteArray>{"start", "100%", "done"} << QByteArray("start\n100%\ndone\n");
    // ESC [A moves up one line, so "frame 2" is written over "frame 1". Passed on line by line,
    // "frame 1" has already gone out and stays; in the text of the failure it is replaced. "bar 1"
    // never ended its line before "bar 2" took its place, so it appears in neither.
    QTest::newRow("a meter redrawn above gives its lines when the output goes on")
        << QList<QByteArray>{"frame 1\n", "bar 1\x1b[A\rframe 2\n", "bar 2\x1b[K\nend"}
        << QList<QByteArray>{"frame 1", "frame 2", "bar 2", "end"}
        << QByteArray("frame 2\nbar 2\nend\n");
    // The colours go, and so does the window title, which ends at the first bell. A tab, and a
    // bell outside such a sequence, are ordinary output and stay.
    QTest::newRow("escape sequences are dropped")
        << QList<QByteArray>{"\x1b[31mred\x1b[0m\n\x1b]0;title\x07", "tab\tand bell\x07"}
        << QList<QByteArray>{"red", "tab\tand bell\x07"} << QByteArray("red\ntab\tand bell\x07\n");
}

void TestEncodingRun::outputAsATerminalShowsIt()
{
    QFETCH(QList<QByteArray>, written);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, shown);

    TestTree root({u"a.wav"_s, u"b.wav"_s});
    QList<FakeRunner *> runners;
    // Both runners know the behaviour for a.wav, so it does not matter which of the two gets that
    // file. b.wav succeeds without a word, and so any output must be that of a.wav.
    EncodingRun run([&runners, &written](QObject *parent) {
        auto *runner = new FakeRunner(parent);
        runner->behaviours.insert("a.wav", Behaviour{.exitCode = 1, .errorOutput = written});
        runners.append(runner);
        return runner;
    });
    QList<QByteArray> passedOn;
    connect(&run, &EncodingRun::encoderOutput, this,
            [&passedOn](const QString &name, int channel, const QByteArray &line) {
                QCOMPARE(name, u"a.wav"_s);
                QCOMPARE(channel, 2);
                passedOn.append(line);
            });
    QByteArray failureTail;
    connect(&run, &EncodingRun::fileFailed, this,
            [&failureTail](const QString &, const QString &, const QByteArray &tail) {
                failureTail = tail;
            });
    // Several encoders at once: their output is captured and passed on line by line.
    RunOptions options = baseOptions(root.path());
    options.jobs = 2;
    RunRecord record;
    runToEnd(run, options, record);
    QCOMPARE(runners.size(), 2);
    // Not relayed: the run captures the output of both encoders, since lines written by two at
    // once would mix.
    QVERIFY(!runners[0]->outputRelayed());
    QCOMPARE(passedOn, lines);
    QCOMPARE(failureTail, shown);

    // One encoder at a time passes its output on as it comes; its failure shows the same lines.
    passedOn.clear();
    failureTail.clear();
    // The same run starts again with one slot. runners[0] answers differently now, which shows
    // that the runner from the first run is used again and set anew.
    options.jobs = 1;
    runToEnd(run, options, record);
    QVERIFY(runners[0]->outputRelayed());
    // Nothing comes through the signal this time, yet the text of the failure is still gathered.
    QCOMPARE(passedOn, QList<QByteArray>());
    QCOMPARE(failureTail, shown);
}

void TestEncodingRun::progressAndTimeLeft()
{
    // Ten bytes each, so that the finished bytes go 0, 10, 20 against the total of 20 set below.
    TestTree root({u"a.wav=0123456789"_s, u"b.wav=0123456789"_s});
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    QList<RunProgress> seen;
    connect(&run, &EncodingRun::progressChanged, this,
            [&seen](const RunProgress &progress) { seen.append(progress); });
    RunOptions options = baseOptions(root.path());
    options.countEnabled = true;
    options.waveTotal = 2;
    options.waveBytesTotal = 20;
    RunRecord record;
    runToEnd(run, options, record);

    // One report for each start and one for each end, with one slot always in turn.
    QCOMPARE(seen.size(), 4);
    const auto step = [](const RunProgress &p) {
        return QList<quint64>{p.started, p.finished, quint64(p.running), p.bytesFinished};
    };
    QCOMPARE(step(seen[0]), (QList<quint64>{1, 0, 1, 0}));
    QCOMPARE(step(seen[1]), (QList<quint64>{1, 1, 0, 10}));
    QCOMPARE(step(seen[2]), (QList<quint64>{2, 1, 1, 10}));
    QCOMPARE(step(seen[3]), (QList<quint64>{2, 2, 0, 20}));
    QCOMPARE(seen[2].lastStarted, u"b.wav"_s);
    QCOMPARE(seen[2].total, 2u);
    // Nothing is finished yet, so there is no speed to reckon with and no time is given. At the
    // end the answer is 0, which is not the same as none.
    QVERIFY(!seen[0].remainingMs());
    QCOMPARE(seen[3].remainingMs().value_or(-1), 0);

    RunProgress halfway;
    halfway.bytesFinished = 25;
    halfway.bytesTotal = 100;
    halfway.elapsedMs = 1000;
    // 25 bytes took 1000 ms, so the 75 that are left take 75 * 1000 / 25 = 3000 ms. The -1 stands
    // for no answer, so that a missing one cannot pass for a number.
    QCOMPARE(halfway.remainingMs().value_or(-1), 3000);
}

void TestEncodingRun::tagsReachTheEncoder_data()
{
    QTest::addColumn<QStringList>("waveNames");
    QTest::addColumn<QString>("trackList");             // read when not empty
    QTest::addColumn<QList<QList<QByteArray>>>("tags"); // each command's title, number, album

    QTest::newRow("title from the list as it stands")
        << QStringList{u"track05.wav"_s} << u"1\n2\n3\n4\n5. AC/DC: Live?\n"_s
        << QList<QList<QByteArray>>{{"AC/DC: Live?", "5", "Album One"}};
    // The track number does not depend on a list: it is read from the wave's name after the
    // prefix.
    QTest::newRow("no list: the wave's own name")
        << QStringList{u"track05.wav"_s} << QString()
        << QList<QList<QByteArray>>{{"track05", "5", "Album One"}};
    QTest::newRow("list without the line")
        << QStringList{u"track07.wav"_s} << u"1. One\n"_s
        << QList<QList<QByteArray>>{{"track07", "7", "Album One"}};
    // The number is an empty word and not a missing one: the quotes around %n in the template keep
    // its place, so the album does not slip forward.
    QTest::newRow("name without a track number")
        << QStringList{u"Intro (live).wav"_s} << u"1. One\n"_s
        << QList<QList<QByteArray>>{{"Intro (live)", "", "Album One"}};
    // Saved as a single byte E9, the letter is not valid UTF-8. It must reach the encoder as the
    // UTF-8 pair C3 A9.
    QTest::newRow("title not UTF-8 in the list")
        << QStringList{u"track01.wav"_s} << u"1. Caf\u00e9\n"_s
        << QList<QList<QByteArray>>{{"Caf\xc3\xa9", "1", "Album One"}};
    // The second wave has neither a number nor a title in the list, and must not inherit "One" and
    // "1" from the first.
    QTest::newRow("nothing left from the wave before")
        << QStringList{u"track01.wav"_s, u"zz outro.wav"_s} << u"1. One\n"_s
        << QList<QList<QByteArray>>{{"One", "1", "Album One"}, {"zz outro", "", "Album One"}};
}

void TestEncodingRun::tagsReachTheEncoder()
{
    QFETCH(QStringList, waveNames);
    QFETCH(QString, trackList);
    QFETCH(QList<QList<QByteArray>>, tags);

    QStringList entries;
    for (const QString &waveName : std::as_const(waveNames))
        entries.append(u"Album One/"_s + waveName);
    TestTree root(entries);
    if (!trackList.isEmpty()) {
        QFile list(root.filePath(u"Album One/list.txt"_s));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // Windows-1252, as an old editor saves it.
        list.write(trackList.toLatin1());
    }
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    // The album is the name of the directory that holds the waves, hence a directory with a
    // telling name.
    RunOptions options = baseOptions(root.filePath(u"Album One"_s));
    options.commandTemplate = R"(enc "%w" "%m" "%t" "%n" "%a")";
    options.useTranslation = !trackList.isEmpty();
    options.translationFile = "list.txt";
    options.prefix = "track";
    options.dryRun = true;
    RunRecord record;
    runToEnd(run, options, record);

    QCOMPARE(record.commands.size(), tags.size());
    // The first three words are the program, the wave and the MP3; the tags follow them.
    for (qsizetype i = 0; i < tags.size(); ++i)
        QCOMPARE(record.commands[i].mid(3), tags[i]);
}

void TestEncodingRun::skipWhatIsUpToDate_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("mp3AgeSeconds"); // against the wave's time
    QTest::addColumn<bool>("skipped");

    const QStringList withMp3{u"a.wav"_s, u"a.mp3=done"_s};
    QTest::newRow("newer MP3") << withMp3 << -60 << true;
    // Equal times count as up to date, so a copy that gave both files the same date is not encoded
    // again.
    QTest::newRow("as old as the wave") << withMp3 << 0 << true;
    QTest::newRow("older MP3") << withMp3 << 60 << false;
    QTest::newRow("empty MP3") << QStringList{u"a.wav"_s, u"a.mp3="_s} << -60 << false;
    // a.mp3 leads to a good and newer MP3, but a link is no result of a run for this wave, so
    // a.wav is encoded.
    QTest::newRow("a link, not a file")
        << QStringList{u"a.wav"_s, u"b.mp3=done"_s, u"a.mp3 -> b.mp3"_s} << -60 << false;
    // Only the final name counts. The leftover lies under a hidden name, so the wave has no MP3
    // yet.
    QTest::newRow("an interrupted run left only its temporary")
        << QStringList{u"a.wav"_s, u".cantorel-1-2-3.mp3=half"_s} << -60 << false;
    QTest::newRow("no MP3") << QStringList{u"a.wav"_s} << 0 << false;
}

void TestEncodingRun::skipWhatIsUpToDate()
{
    QFETCH(QStringList, entries);
    QFETCH(int, mp3AgeSeconds);
    QFETCH(bool, skipped);

    TestTree root(entries);
    struct stat wave;
    QCOMPARE(::stat(QFile::encodeName(root.filePath(u"a.wav"_s)).constData(), &wave), 0);
    // Both names are dated in every row, though b.mp3 exists in one of them; the call for a
    // missing file fails, which does no harm. A link gets the date itself, not its target. With
    // -60 the MP3 becomes a minute newer than the wave.
    for (const QString &mp3 : {u"a.mp3"_s, u"b.mp3"_s}) {
        timespec times[2] = {wave.st_mtim, wave.st_mtim};
        times[0].tv_sec -= mp3AgeSeconds;
        times[1].tv_sec -= mp3AgeSeconds;
        ::utimensat(AT_FDCWD, QFile::encodeName(root.filePath(mp3)).constData(), times,
                    AT_SYMLINK_NOFOLLOW);
    }
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(root.path());
    options.skipEncoded = true;
    options.deleteWaveFiles = true;
    // The count before the run counts what the run will encode, and what it will leave out.
    const WaveCount count = CountFilesToEncode(options);
    // The count has to judge by the same rule as the run, or the total shown would not fit the
    // files encoded.
    QCOMPARE(count.waveFiles, skipped ? 0u : 1u);
    QCOMPARE(count.upToDate, skipped ? 1u : 0u);
    RunRecord record;
    runToEnd(run, options, record);

    QCOMPARE(record.summary.skipped, skipped ? 1u : 0u);
    QCOMPARE(record.summary.handedToEncoder, skipped ? 0u : 1u);
    QCOMPARE(record.statuses.contains(u"Skipping a.wav: MP3 is up to date"_s), skipped);
    // A wave whose MP3 this run did not prove is never deleted.
    QCOMPARE(exists(root.filePath(u"a.wav"_s)), skipped);
    QCOMPARE(record.failures, QStringList());
}

void TestEncodingRun::outputTree()
{
    QTemporaryDir scratch;
    const QString tree = scratch.filePath(u"tree"_s);
    // Neither mp3s nor library exists yet; the run has to make both.
    const QString output = scratch.filePath(u"mp3s/library"_s);
    makeTree(tree, {u"a.wav"_s, u"x/b.wav"_s, u"x/y/c.wav"_s, u"x/y/z/d.wav"_s, u"empty/"_s});
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(tree);
    options.recurse = true;
    options.deleteWaveFiles = true;
    options.outputDirectory = QFile::encodeName(output);
    // The words after the program are the wave, the MP3, %p and %o, in this order; the checks
    // below pick them by place.
    options.commandTemplate = R"(enc "%w" "%m" "%p" "%o")";
    RunRecord record;
    runToEnd(run, options, record);

    QCOMPARE(record.failures, QStringList());
    for (const QString &mp3 : {u"a.mp3"_s, u"x/b.mp3"_s, u"x/y/c.mp3"_s, u"x/y/z/d.mp3"_s})
        QVERIFY2(exists(output + u'/' + mp3), qPrintable(mp3));
    // Directories are made only where an MP3 goes; the waves are gone for their MP3s.
    QVERIFY(!exists(output + u"/empty"_s));
    QCOMPARE(QDir(tree).entryList({u"*.wav"_s}, QDir::Files), QStringList());
    QVERIFY(!exists(tree + u"/x/b.wav"_s));
    const QByteArray p = QFile::encodeName(tree) + "/x/";
    const QByteArray o = QFile::encodeName(output) + "/x/";
    // The encoder writes in the run's own workspace beside where the MP3 goes: %o names it.
    QCOMPARE(runner.started[1][3], p);
    QVERIFY(runner.started[1][4].startsWith(o + ".cantorel-"));
    QVERIFY(runner.started[1][2].startsWith(runner.started[1][4]));
    // The workspace begins with a dot, so an empty list shows that it was taken away once the MP3
    // had moved to its place.
    QCOMPARE(hiddenEntries(output), QStringList());
}

void TestEncodingRun::outputTreeRefused_data()
{
    QTest::addColumn<QString>("output"); // relative to the scratch directory
    QTest::addColumn<QString>("problem");

    QTest::newRow("inside the tree") << u"tree/mp3"_s << u"lies inside"_s;
    // The output is the tree itself and counts as inside it.
    QTest::newRow("the tree itself") << u"tree/"_s << u"lies inside"_s;
    // The path does not look as if it lay in the tree; only following the link shows that it does.
    QTest::newRow("inside, through a link") << u"link/new"_s << u"lies inside"_s;
    // "new" does not exist, so the system cannot resolve the path as a whole. The check has to
    // step back over the missing name by itself to see that it ends in the tree.
    QTest::newRow("inside, through a name yet to be made and back")
        << u"new/../tree/x"_s << u"lies inside"_s;
    // "file" is a regular file, so no directory can be made below it. This is the one row where
    // the place is allowed and the making fails.
    QTest::newRow("cannot be made") << u"file/mp3"_s << u"Cannot create"_s;
}

void TestEncodingRun::outputTreeRefused()
{
    QFETCH(QString, output);
    QFETCH(QString, problem);

    TestTree scratch({u"tree/a.wav"_s, u"file"_s, u"link -> tree"_s});
    FakeRunner runner;
    EncodingRun run(handOut(runner));
    RunOptions options = baseOptions(scratch.filePath(u"tree"_s));
    options.recurse = true;
    options.outputDirectory = QFile::encodeName(scratch.filePath(output));
    // The same problem is found before a run, by the question alone, and then by the run itself.
    QVERIFY(EncodingRun::setupProblem(options).contains(problem));
    RunRecord record;
    runToEnd(run, options, record);

    // The run is started in spite of the problem, and must end with a failure and without touching
    // a wave.
    QVERIFY(runner.started.isEmpty());
    QVERIFY(record.summary.anythingFailed());
    QVERIFY(record.statuses.last().contains(problem));
    // Refused before anything of it was made.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{u"file"_s, u"link"_s, u"tree"_s}));
    QCOMPARE(QDir(scratch.filePath(u"tree"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{u"a.wav"_s});
}

void TestEncodingRun::endText_data()
{
    QTest::addColumn<RunSummary>("summary");
    QTest::addColumn<QString>("expected");

    // The name and the reason are filled in only when a file failed, as the closing text gives a
    // "Last:" only if there is one.
    const auto failures = [](quint64 failed, quint64 unreadable) {
        RunSummary summary;
        summary.handedToEncoder = 5000000000u; // beyond 32 bits
        summary.failed = failed;
        summary.unreadableDirectories = unreadable;
        if (failed > 0) {
            summary.lastFailedName = u"b.wav"_s;
            summary.lastFailureReason = u"exit code 3"_s;
        }
        return summary;
    };
    QTest::newRow("nothing failed") << failures(0, 0) << QString();
    QTest::newRow("files failed") << failures(2, 0)
                                  << u"2 of 5000000000 files failed. Last: b.wav (exit code 3)"_s;
    QTest::newRow("files failed and directories unreadable")
        << failures(2, 3)
        << u"2 of 5000000000 files failed, 3 directories could not be read. Last: b.wav (exit code 3)"_s;
    // No file failed, so the number of files is left out as well.
    QTest::newRow("only directories unreadable")
        << failures(0, 3) << u"3 directories could not be read."_s;
    QTest::newRow("one directory unreadable")
        << failures(0, 1) << u"1 directory could not be read."_s;
    QTest::newRow("files failed and one directory unreadable")
        << failures(2, 1)
        << u"2 of 5000000000 files failed, 1 directory could not be read. Last: b.wav (exit code 3)"_s;

    // Each file counts once, among the files the run dealt with, encoded or not.
    const auto albumFailures = [](quint64 handed, quint64 failed, quint64 unencoded,
                                  quint64 commands) {
        // failedUnencoded counts the failures among files that no encoder got. They are added to
        // those handed out: 0 + 1 gives "1 of 1", and 1 + 1 gives "2 of 2".
        RunSummary summary;
        summary.handedToEncoder = handed;
        summary.failed = failed;
        summary.failedUnencoded = unencoded;
        summary.albumCommandsFailed = commands;
        summary.lastFailedName = u"a.mp3"_s;
        summary.lastFailureReason = u"cannot rename the MP3 into place"_s;
        return summary;
    };
    QTest::newRow("an up-to-date MP3 whose album values failed")
        << albumFailures(0, 1, 1, 0)
        << u"1 of 1 files failed. Last: a.mp3 (cannot rename the MP3 into place)"_s;
    QTest::newRow("beside a file that failed")
        << albumFailures(1, 2, 1, 0)
        << u"2 of 2 files failed. Last: a.mp3 (cannot rename the MP3 into place)"_s;
    // No file failed, so "of 3 files" is not said; the failed command is counted by itself.
    QTest::newRow("an album command failed, no file")
        << albumFailures(3, 0, 0, 1)
        << u"1 album command failed. Last: a.mp3 (cannot rename the MP3 into place)"_s;
    QTest::newRow("files and album commands failed")
        << albumFailures(3, 1, 0, 2)
        << u"1 of 3 files failed, 2 album commands failed. Last: a.mp3 (cannot rename the MP3 into "
           u"place)"_s;

    // Twelve counted, five handed to the encoder.
    const auto stopped = [](quint64 ended, quint64 failed, quint64 total) {
        // The files ended by the stop are taken off the five handed out: with two ended, the text
        // says "after 3 of 12 files". A total of 0 leaves `counted` unset, and the "of 12" falls
        // away.
        RunSummary summary;
        summary.stopped = true;
        summary.handedToEncoder = 5;
        if (total > 0)
            summary.counted = total;
        summary.endedWhileEncoding = ended;
        summary.failed = failed;
        if (failed > 0) {
            summary.lastFailedName = u"b.wav"_s;
            summary.lastFailureReason = u"exit code 3"_s;
        }
        return summary;
    };
    QTest::newRow("stopped, the running files finished")
        << stopped(0, 0, 12) << u"Stopped after 5 of 12 files."_s;
    QTest::newRow("stopped without a count") << stopped(0, 0, 0) << u"Stopped after 5 files."_s;
    QTest::newRow("stop now ended two files")
        << stopped(2, 0, 12)
        << u"Stopped after 3 of 12 files; 2 ended while encoding, their waves kept."_s;
    QTest::newRow("stop now ended one file, without a count")
        << stopped(1, 0, 0) << u"Stopped after 4 files; 1 ended while encoding, its wave kept."_s;
    // "1 of 1" would read as if one file was all there was: each kind is told once.
    QTest::newRow("stop now beside a real failure")
        << stopped(2, 1, 12)
        << u"Stopped after 3 of 12 files: 1 failed (b.wav, exit code 3), 2 ended while encoding, "
           u"their waves kept."_s;
    // "last:" stands before the name only when there is more than one failure; with a single one
    // the name is enough.
    QTest::newRow("a stop after several failures")
        << stopped(0, 3, 0) << u"Stopped after 5 files: 3 failed (last: b.wav, exit code 3)."_s;
    // A wave that was kept is told beside the failures but does not count as one of them.
    QTest::newRow("kept waves beside a failure") << [&] {
        RunSummary summary = failures(2, 0);
        summary.wavesKept = 1;
        return summary;
    }() << u"2 of 5000000000 files failed, 1 wave kept. Last: b.wav (exit code 3)"_s;

    const auto fullVolume = [&stopped](quint64 ended, quint64 failed, quint64 total) {
        // Built on the stopped summary for its numbers, with the stop itself taken back: a full
        // volume ends a run without a request. The 340000 free bytes are shown as 0.3 MB.
        RunSummary summary = stopped(ended, failed, total);
        summary.stopped = false;
        summary.fullVolume = RunSummary::FullVolume{u"/media/card"_s, 340000};
        return summary;
    };
    QTest::newRow("full volume")
        << fullVolume(2, 0, 12)
        << u"No space left on /media/card (0.3 MB free): stopped after 3 of 12 files; 2 ended "
           u"while encoding, their waves kept."_s;
    // Without a count, the five files handed out serve as the total: 5 - 1 gives "4 of 5".
    QTest::newRow("full volume without a count, of the files handed out")
        << fullVolume(1, 0, 0)
        << u"No space left on /media/card (0.3 MB free): stopped after 4 of 5 files; 1 ended "
           u"while encoding, its wave kept."_s;
    // The full volume is told, and not the stop, although both are set. The failure follows in a
    // sentence of its own, among the 5 - 2 = 3 files that reached their end.
    QTest::newRow("full volume after a stop, beside another failure")
        <<
        [&] {
            RunSummary summary = fullVolume(2, 1, 12);
            summary.stopped = true;
            return summary;
        }()
        << u"No space left on /media/card (0.3 MB free): stopped after 3 of 12 files; 2 ended "
           u"while encoding, their waves kept. 1 of 3 files failed. Last: b.wav (exit code 3)"_s;
}

void TestEncodingRun::endText()
{
    QFETCH(RunSummary, summary);
    QFETCH(QString, expected);

    QCOMPARE(summary.endText(), expected);
}

using Commands = QList<QList<QByteArray>>;

void TestEncodingRun::albumCommand_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<Behaviour>("album");
    QTest::addColumn<Commands>("expected"); // each album command, "~" for the root
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<QStringList>("wavesLeft");

    // Every row also holds A/\xff.wav, a name that is not UTF-8.
    const QStringList tree{u"A/b.wav"_s,     u"A/a b.wav"_s, u"A/it's.wav"_s,
                           u"A/sub/c.wav"_s, u"B/x.wav"_s,   u"B/x.mp3=mp3"_s};
    // The names are in order ignoring case, with the byte FF last. "a b.mp3" stays one word in
    // spite of its blank, and it's.mp3 in spite of its quote, since the names are put in after the
    // command is split.
    const QList<QByteArray> a{"album",     "~/A/",         "~/A/a b.mp3",
                              "~/A/b.mp3", "~/A/it's.mp3", "~/A/\xff.mp3"};
    const QList<QByteArray> sub{"album", "~/A/sub/", "~/A/sub/c.mp3"};
    // The directory B gets no command: its MP3 was written after its wave, so the wave is skipped
    // and nothing in B is new.
    QTest::newRow("once per directory, each MP3 a word of its own, none for one up to date")
        << tree << 1 << false << Behaviour{} << Commands{a, sub} << QStringList()
        << QStringList{u"B/x.wav"_s};
    // Told before the files that land, they are named in walk order all the same.
    QTest::newRow("the MP3s up to date among them")
        << (tree + QStringList{u"A/b.mp3=mp3"_s}) << 1 << false << Behaviour{} << Commands{a, sub}
        << QStringList() << QStringList{u"A/b.wav"_s, u"B/x.wav"_s};
    // it's.wav is longer than the others and may start at another place in the order. The words of
    // the command must not follow the order of encoding.
    QTest::newRow("several encoders at once")
        << QStringList{u"A/b.wav"_s, u"A/a b.wav"_s, u"A/it's.wav=~0.25"_s, u"A/sub/c.wav"_s} << 3
        << false << Behaviour{} << Commands{a, sub} << QStringList() << QStringList();
    // The waves of A are gone even so: their MP3s were proven before the album command ran, and
    // its failure does not take that back. Nothing else is deleted.
    QTest::newRow("a failure is reported and deletes nothing")
        << tree << 2 << false << Behaviour{.exitCode = 1, .errorOutput = {"cannot\n"}}
        << Commands{a, sub}
        << QStringList{u"A/ (album command: exit code 1)"_s, u"sub/ (album command: exit code 1)"_s}
        << QStringList{u"B/x.wav"_s};
    QTest::newRow("one that cannot start too")
        << tree << 1 << false << Behaviour{.startError = ENOENT} << Commands{a, sub}
        << QStringList{u"A/ (album command: program not found)"_s,
                       u"sub/ (album command: program not found)"_s}
        << QStringList{u"B/x.wav"_s};
    // No file is made or deleted, so all waves are left, but the commands are the same as in a
    // real run.
    QTest::newRow("a dry run prints it after the directory's last line")
        << tree << 1 << true << Behaviour{} << Commands{a, sub} << QStringList()
        << QStringList{u"A/a b.wav"_s, u"A/b.wav"_s, u"A/it's.wav"_s, u"A/sub/c.wav"_s,
                       u"B/x.wav"_s};
}

void TestEncodingRun::albumCommand()
{
    QFETCH(QStringList, entries);
    QFETCH(int, jobs);
    QFETCH(bool, dryRun);
    QFETCH(Behaviour, album);
    QFETCH(Commands, expected);
    QFETCH(QStringList, failures);
    QFETCH(QStringList, wavesLeft);

    TestTree root(entries);
    const QByteArray rootPath = QFile::encodeName(root.path());
    // Written by its bytes, because a QString cannot hold a name that is not UTF-8.
    QVERIFY(writeFile(rootPath + "/A/\xff.wav", sineWave(0)));
    // QTemporaryDir cannot name them.
    const auto removeUnnamed = qScopeGuard([&rootPath] {
        ::unlink((rootPath + "/A/\xff.wav").constData());
        ::unlink((rootPath + "/A/\xff.mp3").constData());
    });
    FakeRunnerPool pool;
    // The encoders end by themselves here; it is the order of the commands that is tested, not the
    // moment of each end.
    pool.hold = false;
    pool.behaviours.insert("album", album);
    EncodingRun run(pool.factory());
    RunOptions options = baseOptions(root.path());
    options.recurse = true;
    options.skipEncoded = true;
    options.deleteWaveFiles = true;
    // Counting is on only with several slots, where the sizes let the longest go first.
    options.countEnabled = jobs > 1;
    options.jobs = jobs;
    options.dryRun = dryRun;
    // %F is not quoted and becomes one word for each MP3; %o is the directory they are in, the
    // first word after the program.
    options.albumCommand = "album %o %F";
    RunRecord record;
    runToEnd(run, options, record);

    // Keeps the slash at the end, so that "/r/A/b.wav" gives "/r/A/", the same form as %o. A file
    // in /r/A/sub/ thus belongs to another directory.
    const auto directoryOf = [](const QByteArray &path) {
        return path.left(path.lastIndexOf('/') + 1);
    };
    Commands albumCommands;
    for (qsizetype i = 0; i < record.commands.size(); ++i) {
        QList<QByteArray> command = record.commands[i];
        if (command.first() != "album")
            continue;
        // After every file of its directory; in a dry run, right after the last one's line.
        const QByteArray directory = command.value(1);
        // The first word of any later command, wave or %o, must lie elsewhere: no file of this
        // directory may follow its album command.
        for (qsizetype later = i + 1; later < record.commands.size(); ++later)
            QVERIFY(directoryOf(record.commands[later].value(1)) != directory);
        if (dryRun)
            QCOMPARE(directoryOf(record.commands.value(i - 1).value(1)), directory);
        // Puts "~" for the root, whose name differs at each run, so that the commands can be
        // compared with the table.
        for (QByteArray &word : command)
            word.replace(rootPath, "~");
        albumCommands.append(command);
    }
    QCOMPARE(albumCommands, expected);
    QCOMPARE(record.failures, failures);
    // An album command is no file: its failures are counted apart.
    const auto commandFailures = quint64(failures.filter(u"(album command: "_s).size());
    QCOMPARE(record.summary.albumCommandsFailed, commandFailures);
    QCOMPARE(record.summary.failed, quint64(failures.size()) - commandFailures);
    QCOMPARE(record.summary.anythingFailed(), !failures.isEmpty());
    // The last failure of the run must be the one named at the end of the closing text, album
    // commands included.
    if (!failures.isEmpty())
        QVERIFY2(record.summary.endText().endsWith(u"Last: "_s + failures.last()),
                 qPrintable(record.summary.endText()));
    // Whatever became of the album command, each MP3 is in place and each wave whose MP3 this
    // run proved is gone.
    QList<QByteArray> expectedWaves;
    for (const QString &wave : std::as_const(wavesLeft))
        expectedWaves.append(wave.toUtf8());
    // The table cannot name this wave in a QString. It goes in a real run like the rest of A, and
    // is left only in a dry run.
    if (dryRun)
        expectedWaves.append("A/\xff.wav");
    std::sort(expectedWaves.begin(), expectedWaves.end());
    QCOMPARE(wavesUnder(rootPath), expectedWaves);
    struct stat status;
    for (const QList<QByteArray> &command : std::as_const(albumCommands)) {
        // mid(2) leaves out the program and the directory, and mid(1) the "~", so that the root
        // can be put back in front. After a real run all the MP3s named to the command exist,
        // after a dry run none does.
        for (const QByteArray &mp3 : command.mid(2))
            QCOMPARE(::lstat((rootPath + mp3.mid(1)).constData(), &status) == 0, !dryRun);
    }
}

void TestEncodingRun::albumCommandAndTheStop_data()
{
    QTest::addColumn<bool>("stopNowInAlbumCommand"); // else stop as the first file starts
    QTest::addColumn<Commands>("albumCommands");

    // a.wav gets its MP3, but b.wav never starts, so the directory is not complete and its command
    // would work on half an album.
    QTest::newRow("none for a directory the stop left unfinished") << false << Commands{};
    QTest::newRow("stop now ends it, as no failure")
        << true << Commands{{"album", "~/a.mp3", "~/b.mp3"}};
}

void TestEncodingRun::albumCommandAndTheStop()
{
    QFETCH(bool, stopNowInAlbumCommand);
    QFETCH(Commands, albumCommands);

    TestTree root({u"a.wav"_s, u"b.wav"_s});
    FakeRunner runner;
    runner.hold = true;
    EncodingRun run(handOut(runner));
    QObject::connect(&runner, &FakeRunner::encoderStarted, &run, [&] {
        const bool album = runner.started.last().first() == "album";
        // With false, a start of a file asks for the stop; with true, the start of the album
        // command does, after both files have ended normally.
        if (album == stopNowInAlbumCommand) {
            run.requestStop();
            if (album)
                run.terminateEncoder();
        }
        // terminate() has already queued the end of the album command, and a release() beside it
        // would end it twice. In the other cases nothing else would end the command, since hold is
        // on.
        if (!album || !stopNowInAlbumCommand)
            runner.release();
    });
    RunOptions options = baseOptions(root.path());
    options.albumCommand = "album %F";
    RunRecord record;
    runToEnd(run, options, record);

    Commands started;
    for (QList<QByteArray> command : std::as_const(runner.started)) {
        if (command.first() != "album")
            continue;
        for (QByteArray &word : command)
            word.replace(QFile::encodeName(root.path()), "~");
        started.append(command);
    }
    QCOMPARE(started, albumCommands);
    // A command ended by stop now is neither a failed file nor a failed album command.
    QCOMPARE(record.failures, QStringList());
    QVERIFY(record.summary.stopped);
    QVERIFY(!record.summary.anythingFailed());
}

// Makes a QCoreApplication, whose event loop the timers and waits here need, without asking for a
// display.
QTEST_GUILESS_MAIN(TestEncodingRun)
#include "tst_encoding_run.moc"
