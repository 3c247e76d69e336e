#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CommandRunner;

/// Everything one run reads. The window and the command line fill it when the run starts; nothing
/// of it can change while the run goes on.
struct RunOptions
{
    /// The directory to encode, as file system bytes, with or without a trailing "/".
    QByteArray directory;
    bool recurse = false;
    bool deleteWaveFiles = false;
    /// The template and the three names below are bytes, as given: none need be valid UTF-8.
    QByteArray commandTemplate;
    /// The bitrate entry in bits per second, such as "128000".
    QByteArray bitrate = QByteArrayLiteral("128000");
    bool useTranslation = false;
    QByteArray translationFile;
    QByteArray prefix;
    QByteArray suffix;
    /// Count the files to encode beside the run: once the count is in, progress shows the total,
    /// the percent and the time left, and with several encoders the longest waves start first.
    bool countEnabled = false;
    /// A count made beforehand, of files and their bytes: when either is set, the run counts
    /// nothing itself and shows these.
    quint64 waveTotal = 0;
    quint64 waveBytesTotal = 0;
    /// Walk and look up names, report each command, start and delete nothing.
    bool dryRun = false;
    /// Report the texts of each file's steps ("Looking up name…", "Encoding…"). A dry run that
    /// nobody follows file by file may leave them out: over a large tree they cost more than the
    /// walk itself.
    bool fileTexts = true;
    /// The pause before a delete, in milliseconds.
    int deletePauseMs = 1000;
    /// How many encoders may run at once (at least one). With one, files start in walk order;
    /// with more, the longest waves the count has found start first, and the rest in walk order.
    int jobs = 1;
    /// With several encoders and a count on its way: how long, in milliseconds, the encoders
    /// after the first wait for it, so that the longest waves can start first. 0 starts them all
    /// at once in walk order.
    int countWaitMs = 100;
    /// Where the MP3s go: this directory, mirroring the tree below `directory`, created as
    /// needed; beside the waves when empty.
    QByteArray outputDirectory;
    /// Leave out each wave file whose MP3 is there and up to date; such a wave is never deleted.
    bool skipEncoded = false;
};

/// Where a run stands, for a progress display: after every start and every end of a file.
struct RunProgress
{
    /// Files handed to an encoder so far, and of those, the ones whose encoder has ended.
    quint64 started = 0;
    quint64 finished = 0;
    /// The count made before the run (0 when counting is off).
    quint64 total = 0;
    int running = 0;
    /// The display name of the file started last.
    QString lastStarted;
    /// The wave bytes of the finished files, and of all the counted ones (0 when not known).
    quint64 bytesFinished = 0;
    quint64 bytesTotal = 0;
    qint64 elapsedMs = 0;

    /// The time left, from the rate at which wave bytes have been finished so far; nothing until
    /// a file has finished or when the total is not known.
    std::optional<qint64> remainingMs() const;
};

Q_DECLARE_METATYPE(RunProgress)

/// A time of a run as both the window and the terminal show it: m:ss, or h:mm:ss from an hour on,
/// rounded down to whole seconds.
QString clockText(qint64 ms);
/// The same rounded up, for a time left: a run does not claim to be done while a part of a second
/// is left.
QString timeLeftText(qint64 ms);

/// What a status text of a run tells, for a display that shows some kinds only.
enum class StatusKind {
    /// A routine step: queueing subdirectories, looking up a name, skipping an MP3 that is up to
    /// date.
    Routine,
    /// A step of one file, which a progress display stands in for: encoding it, deleting its wave.
    FileStep,
    /// Anything else: a problem, the stop, the end.
    Other,
};

/// The kind of `text`, a status text that a run reported.
StatusKind statusKind(const QString &text);

/// How a run ended.
struct RunSummary
{
    /// The volume that ran out of room, which ended the run.
    struct FullVolume
    {
        /// Where it is mounted, as shown.
        QString mountPoint;
        /// What was free on it at the end, once the temporaries were gone.
        quint64 freeBytes = 0;
    };

    /// Wave files whose encoder was started (or would have been, in a dry run).
    quint64 handedToEncoder = 0;
    /// Wave files that failed before their encoder could start (an unsafe or taken MP3 name).
    quint64 failedBeforeStart = 0;
    /// Wave files left out because their MP3 was up to date.
    quint64 skipped = 0;
    /// Why the run could not begin at all (an output directory that cannot be), else empty.
    QString setupError;
    quint64 failed = 0;
    quint64 unreadableDirectories = 0;
    /// Display name of the last file that failed and why ("exit code 3", ...).
    QString lastFailedName;
    QString lastFailureReason;
    bool stopped = false;
    /// The files the count found to encode, when it was in before the run ended.
    std::optional<quint64> counted;
    /// Files whose encoder was cut short, by stop now or by a full volume: they wrote no MP3 and
    /// kept their waves. They count neither as done nor as failed.
    quint64 endedWhileEncoding = 0;
    std::optional<FullVolume> fullVolume;

    bool anythingFailed() const
    {
        return failed > 0 || unreadableDirectories > 0 || !setupError.isEmpty()
               || fullVolume.has_value();
    }
    /// Files the run is through with: their MP3 landed, or they failed.
    quint64 filesDone() const { return handedToEncoder + failedBeforeStart - endedWhileEncoding; }
    /// The status text at the end of the run, as the window and the command line show it: why it
    /// could not begin; the full volume, or the stop, with the files done; then the failures
    /// ("F of M files failed. Last: NAME (REASON)", with the unreadable directories). Empty for a
    /// run that went through, whose text each front end words itself.
    QString endText() const;
};

Q_DECLARE_METATYPE(RunSummary)

/// One encoding run: walks the directory (wave files first, then each subdirectory depth first),
/// names each MP3, expands the command template, runs the encoder and waits for it without
/// blocking the event loop, deletes a wave file when asked and its MP3 is good, and reports every
/// status text through `statusChanged`.
class EncodingRun : public QObject
{
    Q_OBJECT
public:
    /// Makes the runner of one encoder slot; the default makes a ShellAndClose. It is called once
    /// for each slot a run needs, and the runners are kept for later runs.
    using RunnerFactory = std::function<CommandRunner *(QObject *parent)>;

    explicit EncodingRun(RunnerFactory runnerFactory = {}, QObject *parent = nullptr);
    ~EncodingRun() override;

    /// Starts a run; `finished` follows when it has ended. Must not be called while running.
    void start(const RunOptions &options);
    /// Whether a run with `options` captures its encoders' output rather than passing it on: when
    /// encoders run side by side, their lines would mix.
    static bool capturesOutput(const RunOptions &options);
    /// Why `options` cannot run, or empty: an output directory inside the tree being encoded
    /// (the walk would enter it), or one that cannot be created. Creates the output directory.
    static QString setupProblem(const RunOptions &options);
    /// Stop: no further encoder or delete starts; the running encoders run to their end.
    void requestStop();
    /// Ends the running encoders at once. Their files count as ended while encoding, not as
    /// failed, unless their encoder wrote its MP3 all the same; their wave files are kept.
    void terminateEncoder();
    /// The encoders running now.
    int runningEncoders() const;

    bool isRunning() const;
    bool stopRequested() const;

Q_SIGNALS:
    /// A status text, exactly as the status line shows it.
    void statusChanged(const QString &text);
    /// The argument vector of an encoder about to start (in a dry run: instead of starting it).
    void commandReady(const QList<QByteArray> &arguments);
    /// A directory that vanished or could not be read; the walk goes on without it.
    void directoryUnreadable(const QByteArray &path);
    /// A file that failed, with the reason as the end text names it, and the last lines of its
    /// encoder as a terminal would show them: both streams in the order written, a line redrawn in
    /// place as it stood last, escape sequences gone; each line ended by a newline.
    /// Not for a file that stop now ended, nor for the files that end after the first one whose
    /// volume was full: the end text counts those.
    void fileFailed(const QString &name, const QString &reason, const QByteArray &outputTail);
    /// A whole line that an encoder wrote, when encoders run side by side and their output is
    /// captured rather than passed on: `channel` 1 for standard output, 2 for standard error. The
    /// line is as a terminal would show it once the output went on below it, so a progress meter
    /// redrawn in place gives its lines when it is done, not once per drawing.
    void encoderOutput(const QString &name, int channel, const QByteArray &line);
    void progressChanged(const RunProgress &progress);
    void finished(const RunSummary &summary);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
