#include "engine/encoding_run.h"

#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QHash>
#include <QSet>
#include <QTimer>

#include "engine/command_template.h"
#include "engine/directory_listing.h"
#include "engine/encoded_output.h"
#include "engine/mp3_name_lookup.h"
#include "engine/mp3_target.h"
#include "engine/native_path.h"
#include "process/command_runner.h"
#include "process/shell_and_close.h"

using namespace Qt::StringLiterals;

namespace {

// The show mode the encoder is started with.
constexpr int EncoderShowMode = 1;

// One directory of the walk: where the walk stands in it, and the names its wave files own.
struct Frame
{
    QByteArray path; // ends in "/"
    DirectoryListing listing;
    long nameMax = 255;
    // Case-folded default MP3 names, each with the wave file that owns it.
    QHash<QByteArray, QByteArray> defaultMp3Owners;
    // Case-folded names of the wave files, which no MP3 may take.
    QSet<QByteArray> foldedWaveNames;
    qsizetype nextWaveFile = 0;
    qsizetype nextSubdirectory = 0;
};

// One wave file on its way through the encoder: its names, and what it was when its encoder
// started.
struct Job
{
    QByteArray directory;
    QByteArray waveName;
    QByteArray mp3Name;
    QByteArray temporaryName;
    QList<QByteArray> arguments;
    FileIdentity wave;
    std::optional<double> waveLength;

    QByteArray wavePath() const { return directory + waveName; }
    QByteArray mp3Path() const { return directory + mp3Name; }
    QByteArray temporaryPath() const { return directory + temporaryName; }
};

// A wave file whose MP3 this run put in place, waiting out the pause before it is deleted.
struct PendingDelete
{
    QByteArray path;
    FileIdentity wave;
    QDeadlineTimer due;
};

QString failureReason(const ProcessResult &result)
{
    if (!result.started())
        return result.startError == ENOENT ? u"program not found"_s : u"cannot start"_s;
    if (result.signal != 0)
        return u"killed by signal %1"_s.arg(result.signal);
    return u"exit code %1"_s.arg(result.exitCode);
}

// Whether an MP3 may be put at `name` in `frame`'s directory, whoever chose the name: not when it
// would take a wave file's name, nor when the place holds something an MP3 must not replace (a
// directory, FIFO or device).
bool isFreeTarget(const Frame &frame, const QByteArray &name)
{
    if (name == "." || name == ".." || frame.foldedWaveNames.contains(caseFoldedName(name)))
        return false;
    struct stat status;
    if (::lstat((frame.path + name).constData(), &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
}

// A run's key for an MP3 path: two paths with one key would be one file on a case-insensitive
// volume. Directories are compared as they are, since the walk enters each only once.
QByteArray targetKey(const QByteArray &directory, const QByteArray &name)
{
    return directory + caseFoldedName(name);
}

} // namespace

QString RunSummary::endText() const
{
    if (failed == 0) {
        if (unreadableDirectories == 0)
            return {};
        return u"%1 directories could not be read."_s.arg(unreadableDirectories);
    }
    QString text = u"%1 of %2 files failed"_s.arg(failed).arg(handedToEncoder + failedBeforeStart);
    if (unreadableDirectories > 0)
        text += u", %1 directories could not be read"_s.arg(unreadableDirectories);
    return text + u". Last: %1 (%2)"_s.arg(lastFailedName, lastFailureReason);
}

struct EncodingRun::Private
{
    EncodingRun *q = nullptr;
    RunnerFactory runnerFactory;
    CommandRunner *runner = nullptr;
    QTimer deleteTimer;

    RunOptions options;
    // The template split once for the whole run; each file only expands its words.
    TemplateWords templateWords;
    bool running = false;
    bool stopRequested = false;
    bool encoderRunning = false;
    bool walkEnded = false;
    RunSummary summary;
    quint64 runToken = 0;
    // The walk is an explicit stack, so it can leave and re-enter the event loop at any file.
    std::vector<Frame> frames;
    // Keys of the MP3 paths already given to a file of this run.
    QSet<QByteArray> claimedMp3s;
    Job job;
    std::deque<PendingDelete> pendingDeletes;

    void advance();
    void enterDirectory(const QByteArray &path);
    bool beginFile(const Frame &frame, const QByteArray &waveName);
    std::optional<QByteArray> chooseMp3Name(const Frame &frame, const QByteArray &waveName);
    bool prepareTemporary();
    void startEncoder();
    void encoderFinished(const ProcessResult &result);
    bool putMp3InPlace(const ProcessResult &result);
    void deleteDueWaves();
    void scheduleDeleteTimer();
    void fail(const QByteArray &waveName, const QString &reason, const QByteArray &stderrTail = {});
    void endWalk() { frames.clear(); }
    void finishWhenDone();
};

void EncodingRun::Private::advance()
{
    while (!frames.empty()) {
        Frame &frame = frames.back();
        if (frame.nextWaveFile < frame.listing.waveFiles.size()) {
            const QByteArray waveName = frame.listing.waveFiles[frame.nextWaveFile++];
            if (beginFile(frame, waveName))
                return; // resumes when the encoder (or the dry run's stand-in) has finished
            continue;
        }
        if (frame.nextSubdirectory < frame.listing.subdirectories.size()) {
            const QByteArray path =
                frame.path + frame.listing.subdirectories[frame.nextSubdirectory++] + '/';
            if (stopRequested)
                endWalk();
            else
                enterDirectory(path);
            continue;
        }
        frames.pop_back();
    }
    walkEnded = true;
    finishWhenDone();
}

void EncodingRun::Private::enterDirectory(const QByteArray &path)
{
    if (stopRequested) {
        endWalk();
        return;
    }
    DirectoryListing listing =
        listDirectory(path, options.recurse ? Subdirectories::List : Subdirectories::Skip);
    if (!listing.readable) {
        ++summary.unreadableDirectories;
        Q_EMIT q->directoryUnreadable(withoutTrailingSlash(path));
        return;
    }
    for (const Frame &open : frames) {
        if (open.listing.identity == listing.identity)
            return; // a bind mount of a directory the walk is inside of
    }
    for (qsizetype i = 0; i < listing.subdirectories.size(); ++i)
        Q_EMIT q->statusChanged(u"Queueing directories for later encoding."_s);
    Frame frame;
    frame.path = path;
    frame.listing = std::move(listing);
    frame.nameMax = nameLimit(path);
    for (const QByteArray &waveName : std::as_const(frame.listing.waveFiles)) {
        frame.defaultMp3Owners.insert(caseFoldedName(defaultMp3Name(waveName)), waveName);
        frame.foldedWaveNames.insert(caseFoldedName(waveName));
    }
    frames.push_back(std::move(frame));
}

// The MP3 name of one wave file, decided before anything starts: the track list's title where
// it is a safe name nobody else owns, else the default name; nothing when the default name is
// not safe either (the file has failed then).
std::optional<QByteArray> EncodingRun::Private::chooseMp3Name(const Frame &frame,
                                                              const QByteArray &waveName)
{
    const QByteArray defaultName = defaultMp3Name(waveName);
    if (options.useTranslation) {
        Q_EMIT q->statusChanged(u"Looking up name for MP3 file."_s);
        const QByteArray title =
            LookupMp3Name(defaultName, frame.path + nativePath(options.translationFile), waveName,
                          options.prefix, options.suffix);
        // Another wave file's default name belongs to that file, whichever comes first.
        const auto owner = frame.defaultMp3Owners.constFind(caseFoldedName(title));
        if (title != defaultName && isSafeTitleName(title, frame.nameMax)
            && isFreeTarget(frame, title) && !claimedMp3s.contains(targetKey(frame.path, title))
            && (owner == frame.defaultMp3Owners.cend() || *owner == waveName))
            return title;
    }
    if (!isFreeTarget(frame, defaultName)) {
        ++summary.failedBeforeStart;
        fail(waveName, u"unsafe MP3 name"_s);
        return std::nullopt;
    }
    return defaultName;
}

// Names the file, builds its command and hands it on; false when nothing was started, so the walk
// goes on at once.
bool EncodingRun::Private::beginFile(const Frame &frame, const QByteArray &waveName)
{
    const QByteArray &directory = frame.path;
    const std::optional<QByteArray> mp3Name = chooseMp3Name(frame, waveName);
    if (stopRequested) {
        endWalk();
        return false;
    }
    if (!mp3Name)
        return false;
    if (claimedMp3s.contains(targetKey(directory, *mp3Name))) {
        ++summary.failedBeforeStart;
        fail(waveName, u"MP3 name already used"_s);
        return false;
    }

    ++summary.handedToEncoder;
    claimedMp3s.insert(targetKey(directory, *mp3Name));
    QString progress =
        u"Encoding %1 into %2 - (%3"_s.arg(displayPath(waveName), displayPath(*mp3Name))
            .arg(summary.handedToEncoder);
    if (options.countEnabled)
        progress += u"/%1"_s.arg(options.waveTotal);
    Q_EMIT q->statusChanged(progress + u')');

    if (!templateWords.ok()) {
        Q_EMIT q->statusChanged(templateWords.error);
        fail(waveName, u"cannot start"_s);
        return false;
    }
    job = Job{};
    job.directory = directory;
    job.waveName = waveName;
    job.mp3Name = *mp3Name;
    if (!options.dryRun && !prepareTemporary())
        return false;
    // A dry run's lines are run by hand, where no rename follows: they name the MP3 itself.
    const QByteArray &encoderTarget = options.dryRun ? job.mp3Name : job.temporaryName;
    job.arguments = templateWords.words;
    for (QByteArray &word : job.arguments)
        word = ExpandCommandTemplate(word, directory, waveName, encoderTarget, options.bitrate);
    startEncoder();
    return true;
}

// Picks the hidden temporary the encoder writes, and notes what the wave file is now, so that
// its delete can later be proven to remove the very file that was encoded.
bool EncodingRun::Private::prepareTemporary()
{
    const std::optional<FileIdentity> wave = fileIdentity(job.wavePath());
    if (!wave) {
        fail(job.waveName, u"wave file vanished"_s);
        return false;
    }
    job.wave = *wave;
    job.waveLength = waveSeconds(job.wavePath());
    for (quint64 attempt = 0;; ++attempt) {
        job.temporaryName = temporaryMp3Name(runToken, summary.handedToEncoder * 1000 + attempt);
        struct stat status;
        if (::lstat(job.temporaryPath().constData(), &status) != 0 && errno == ENOENT)
            return true;
        if (attempt == 999) {
            fail(job.waveName, u"no free temporary name"_s);
            return false;
        }
    }
}

void EncodingRun::Private::startEncoder()
{
    Q_EMIT q->commandReady(job.arguments);
    if (options.dryRun) {
        // Resumes from the event loop as a real encoder would, so a stop can still come in.
        QTimer::singleShot(0, q, [this] { advance(); });
        return;
    }
    encoderRunning = true;
    runner->start(job.arguments, EncoderShowMode);
}

void EncodingRun::Private::encoderFinished(const ProcessResult &result)
{
    encoderRunning = false;
    if (options.deleteWaveFiles) {
        // The delete step keeps its text whatever the encoder did; only the delete itself
        // depends on the MP3 this run put in place.
        Q_EMIT q->statusChanged(u"Deleting "_s + displayPath(job.waveName));
    }
    if (putMp3InPlace(result) && options.deleteWaveFiles && !stopRequested) {
        // The pause runs beside the next encoder, never in front of it.
        pendingDeletes.push_back(
            {job.wavePath(), job.wave, QDeadlineTimer(qint64(options.deletePauseMs))});
        scheduleDeleteTimer();
    }
    // A stop seen at the delete step ends the walk there; without deleting, the next file is
    // still named before the walk notices the stop.
    if (stopRequested && options.deleteWaveFiles)
        endWalk();
    advance();
}

// Proves the encoder's output and renames it over the MP3's name; false when the file failed.
// Whatever does not become the MP3 is removed, so a failed file leaves nothing behind.
bool EncodingRun::Private::putMp3InPlace(const ProcessResult &result)
{
    QString problem;
    if (!result.succeeded())
        problem = failureReason(result);
    else
        problem = encodedMp3Problem(job.temporaryPath(), job.wave, job.waveLength);
    // rename() replaces a link at the MP3's name instead of writing through it.
    if (problem.isEmpty()
        && ::rename(job.temporaryPath().constData(), job.mp3Path().constData()) != 0)
        problem = u"cannot rename the MP3 into place"_s;
    if (problem.isEmpty())
        return true;
    ::unlink(job.temporaryPath().constData());
    fail(job.waveName, problem, result.stderrTail);
    return false;
}

void EncodingRun::Private::scheduleDeleteTimer()
{
    if (pendingDeletes.empty()) {
        deleteTimer.stop();
        return;
    }
    deleteTimer.start(int(pendingDeletes.front().due.remainingTime()));
}

void EncodingRun::Private::deleteDueWaves()
{
    while (!pendingDeletes.empty() && pendingDeletes.front().due.hasExpired()) {
        const PendingDelete pending = pendingDeletes.front();
        pendingDeletes.pop_front();
        const QByteArray waveName = pending.path.mid(pending.path.lastIndexOf('/') + 1);
        // Only the file that was encoded may go: not one put in its place since.
        const std::optional<FileIdentity> now = fileIdentity(pending.path);
        if (!now)
            fail(waveName, u"cannot delete"_s);
        else if (!(*now == pending.wave))
            fail(waveName, u"wave file changed while it was encoded"_s);
        else if (::unlink(pending.path.constData()) != 0)
            fail(waveName, u"cannot delete"_s);
    }
    scheduleDeleteTimer();
    finishWhenDone();
}

void EncodingRun::Private::fail(const QByteArray &waveName, const QString &reason,
                                const QByteArray &stderrTail)
{
    ++summary.failed;
    summary.lastFailedName = displayPath(waveName);
    summary.lastFailureReason = reason;
    Q_EMIT q->fileFailed(summary.lastFailedName, reason, stderrTail);
}

void EncodingRun::Private::finishWhenDone()
{
    if (!running || !walkEnded || encoderRunning || !pendingDeletes.empty())
        return;
    running = false;
    summary.stopped = stopRequested;
    claimedMp3s.clear();
    const RunSummary ended = summary;
    Q_EMIT q->statusChanged(ended.endText());
    Q_EMIT q->finished(ended);
}

EncodingRun::EncodingRun(RunnerFactory runnerFactory, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    d->runnerFactory = std::move(runnerFactory);
    if (!d->runnerFactory)
        d->runnerFactory = [](QObject *owner) {
            return new ShellAndClose({}, owner);
        };
    d->deleteTimer.setSingleShot(true);
    connect(&d->deleteTimer, &QTimer::timeout, this, [this] { d->deleteDueWaves(); });
}

EncodingRun::~EncodingRun() = default;

void EncodingRun::start(const RunOptions &options)
{
    Q_ASSERT(!d->running);
    d->options = options;
    d->templateWords = SplitCommandTemplate(options.commandTemplate);
    d->running = true;
    d->stopRequested = false;
    d->summary = {};
    d->encoderRunning = false;
    d->walkEnded = false;
    d->runToken = newRunToken();
    d->frames.clear();
    d->claimedMp3s.clear();
    d->pendingDeletes.clear();
    if (!d->runner && !options.dryRun) {
        d->runner = d->runnerFactory(this);
        connect(d->runner, &CommandRunner::finished, this,
                [this](const ProcessResult &result) { d->encoderFinished(result); });
    }
    // The first texts come from the event loop, after the caller has finished setting up.
    QTimer::singleShot(0, this, [this] {
        QByteArray directory = directoryPath(d->options.directory);
        // A path that begins with "-" would reach the encoder as an option.
        if (directory.startsWith('-'))
            directory.prepend("./");
        d->enterDirectory(directory);
        d->advance();
    });
}

void EncodingRun::requestStop()
{
    if (!d->running || d->stopRequested)
        return;
    d->stopRequested = true;
    Q_EMIT statusChanged(u"Waiting for current job to finish before stopping."_s);
    // No delete starts after a stop; the run ends as soon as its encoder has.
    if (!d->pendingDeletes.empty()) {
        d->pendingDeletes.clear();
        d->deleteTimer.stop();
        QTimer::singleShot(0, this, [this] { d->finishWhenDone(); });
    }
}

void EncodingRun::terminateEncoder()
{
    if (d->runner && d->runner->isRunning())
        d->runner->terminate();
}

bool EncodingRun::isRunning() const
{
    return d->running;
}

bool EncodingRun::stopRequested() const
{
    return d->stopRequested;
}
