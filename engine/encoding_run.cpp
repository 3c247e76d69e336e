#include "engine/encoding_run.h"

#include <cerrno>
#include <ctime>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QSet>
#include <QTimer>

#include "engine/command_template.h"
#include "engine/directory_listing.h"
#include "engine/mp3_name_lookup.h"
#include "engine/native_path.h"
#include "process/command_runner.h"
#include "process/shell_and_close.h"

using namespace Qt::StringLiterals;

namespace {

// The show mode the encoder is started with.
constexpr int EncoderShowMode = 1;
// File systems keep modification times coarser than the clock (FAT: 2 s), so an MP3 written right
// after the start may carry a time a little before it.
constexpr time_t TimestampGranularitySeconds = 2;

// One directory of the walk: where the walk stands in it.
struct Frame
{
    QByteArray path; // ends in "/"
    DirectoryListing listing;
    qsizetype nextWaveFile = 0;
    qsizetype nextSubdirectory = 0;
};

// One wave file on its way through the encoder.
struct Job
{
    QByteArray directory;
    QByteArray waveName;
    QByteArray mp3Name;
    QList<QByteArray> arguments;
    timespec startTime{};
    ProcessResult result;
};

QString failureReason(const ProcessResult &result)
{
    if (!result.started())
        return startErrorText(result.startError);
    if (result.signal != 0)
        return u"killed by signal %1"_s.arg(result.signal);
    return u"exit code %1"_s.arg(result.exitCode);
}

// Whether the encoder of `job` left a good MP3: one that the wave file may be traded for.
bool mp3IsGood(const Job &job)
{
    struct stat mp3;
    struct stat wave;
    if (::stat((job.directory + job.mp3Name).constData(), &mp3) != 0 || !S_ISREG(mp3.st_mode)
        || mp3.st_size <= 0)
        return false;
    if (::stat((job.directory + job.waveName).constData(), &wave) == 0 && wave.st_dev == mp3.st_dev
        && wave.st_ino == mp3.st_ino)
        return false;
    // Older than the start: a leftover of an earlier run, not this encoder's work.
    return mp3.st_mtim.tv_sec >= job.startTime.tv_sec - TimestampGranularitySeconds;
}

} // namespace

QString RunSummary::endText() const
{
    if (failed == 0) {
        if (unreadableDirectories == 0)
            return {};
        return u"%1 directories could not be read."_s.arg(unreadableDirectories);
    }
    QString text = u"%1 of %2 files failed"_s.arg(failed).arg(handedToEncoder);
    if (unreadableDirectories > 0)
        text += u", %1 directories could not be read"_s.arg(unreadableDirectories);
    return text + u". Last: %1 (%2)"_s.arg(lastFailedName, lastFailureReason);
}

struct EncodingRun::Private
{
    EncodingRun *q = nullptr;
    RunnerFactory runnerFactory;
    CommandRunner *runner = nullptr;
    QTimer deletePause;

    RunOptions options;
    // The template split once for the whole run; each file only expands its words.
    TemplateWords templateWords;
    bool running = false;
    bool stopRequested = false;
    RunSummary summary;
    // The walk is an explicit stack, so it can leave and re-enter the event loop at any file.
    std::vector<Frame> frames;
    // MP3 paths already handed to an encoder in this run.
    QSet<QByteArray> producedMp3s;
    Job job;

    void advance();
    void enterDirectory(const QByteArray &path);
    bool beginFile(const Frame &frame, const QByteArray &waveName);
    void startEncoder();
    void encoderFinished(const ProcessResult &result);
    void deletePauseEnded();
    void fail(const QByteArray &waveName, const QString &reason, const QByteArray &stderrTail = {});
    void endWalk() { frames.clear(); }
    void finish();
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
    finish();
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
            return; // a link back to a directory the walk is inside of
    }
    for (qsizetype i = 0; i < listing.subdirectories.size(); ++i)
        Q_EMIT q->statusChanged(u"Queueing directories for later encoding."_s);
    frames.push_back(Frame{path, std::move(listing)});
}

// Names the file, builds its command and hands it on; false when nothing was started, so the walk
// goes on at once.
bool EncodingRun::Private::beginFile(const Frame &frame, const QByteArray &waveName)
{
    const QByteArray &directory = frame.path;
    const QByteArray defaultName = defaultMp3Name(waveName);
    QByteArray mp3Name = defaultName;
    if (options.useTranslation) {
        Q_EMIT q->statusChanged(u"Looking up name for MP3 file."_s);
        mp3Name = LookupMp3Name(defaultName, directory + nativePath(options.translationFile),
                                waveName, options.prefix, options.suffix);
        // A title that repeats an earlier one would overwrite that MP3.
        if (producedMp3s.contains(directory + mp3Name))
            mp3Name = defaultName;
    }
    TemplateWords command = templateWords;
    for (QByteArray &word : command.words)
        word = ExpandCommandTemplate(word, directory, waveName, mp3Name, options.bitrate);
    if (stopRequested) {
        endWalk();
        return false;
    }
    if (producedMp3s.contains(directory + mp3Name)) {
        fail(waveName, u"MP3 name already used"_s);
        return false;
    }

    ++summary.handedToEncoder;
    producedMp3s.insert(directory + mp3Name);
    QString progress =
        u"Encoding %1 into %2 - (%3"_s.arg(displayPath(waveName), displayPath(mp3Name))
            .arg(summary.handedToEncoder);
    if (options.countEnabled)
        progress += u"/%1"_s.arg(options.waveTotal);
    Q_EMIT q->statusChanged(progress + u')');

    if (!command.ok()) {
        Q_EMIT q->statusChanged(command.error);
        fail(waveName, u"cannot start"_s);
        return false;
    }
    job = Job{directory, waveName, mp3Name, command.words, {}, {}};
    startEncoder();
    return true;
}

void EncodingRun::Private::startEncoder()
{
    Q_EMIT q->commandReady(job.arguments);
    if (options.dryRun) {
        // Resumes from the event loop as a real encoder would, so a stop can still come in.
        QTimer::singleShot(0, q, [this] { advance(); });
        return;
    }
    clock_gettime(CLOCK_REALTIME, &job.startTime);
    runner->start(job.arguments, EncoderShowMode);
}

void EncodingRun::Private::encoderFinished(const ProcessResult &result)
{
    if (!options.deleteWaveFiles) {
        if (!result.succeeded())
            fail(job.waveName, failureReason(result), result.stderrTail);
        advance();
        return;
    }
    // The delete step keeps its text and its pause whatever the encoder did; only the delete
    // itself depends on the encoder's success.
    job.result = result;
    Q_EMIT q->statusChanged(u"Deleting "_s + displayPath(job.waveName));
    deletePause.start(options.deletePauseMs);
}

void EncodingRun::Private::deletePauseEnded()
{
    if (!job.result.succeeded()) {
        // The wave file is all there is of this recording.
        fail(job.waveName, failureReason(job.result), job.result.stderrTail);
        if (stopRequested)
            endWalk();
        advance();
        return;
    }
    if (stopRequested) {
        endWalk();
        advance();
        return;
    }
    if (!mp3IsGood(job))
        fail(job.waveName, u"no MP3 written"_s);
    else if (::unlink((job.directory + job.waveName).constData()) != 0)
        fail(job.waveName, u"cannot delete"_s);
    advance();
}

void EncodingRun::Private::fail(const QByteArray &waveName, const QString &reason,
                                const QByteArray &stderrTail)
{
    ++summary.failed;
    summary.lastFailedName = displayPath(waveName);
    summary.lastFailureReason = reason;
    Q_EMIT q->fileFailed(summary.lastFailedName, reason, stderrTail);
}

void EncodingRun::Private::finish()
{
    running = false;
    summary.stopped = stopRequested;
    producedMp3s.clear();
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
    d->deletePause.setSingleShot(true);
    connect(&d->deletePause, &QTimer::timeout, this, [this] { d->deletePauseEnded(); });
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
    d->frames.clear();
    d->producedMp3s.clear();
    if (!d->runner && !options.dryRun) {
        d->runner = d->runnerFactory(this);
        connect(d->runner, &CommandRunner::finished, this,
                [this](const ProcessResult &result) { d->encoderFinished(result); });
    }
    // The first texts come from the event loop, after the caller has finished setting up.
    QTimer::singleShot(0, this, [this] {
        d->enterDirectory(directoryPath(d->options.directory));
        d->advance();
    });
}

void EncodingRun::requestStop()
{
    if (!d->running || d->stopRequested)
        return;
    d->stopRequested = true;
    Q_EMIT statusChanged(u"Waiting for current job to finish before stopping."_s);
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
