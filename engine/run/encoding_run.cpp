#include "engine/run/encoding_run_private.h"

using namespace Qt::StringLiterals;

void EncodingRun::Private::reportProgress()
{
    RunProgress progress;
    progress.started = summary.handedToEncoder;
    progress.finished = filesFinished;
    progress.total = totalKnown ? waveTotal : 0;
    progress.running = busySlots();
    progress.lastStarted = lastStarted;
    progress.bytesFinished = bytesFinished;
    progress.bytesTotal = totalKnown ? waveBytesTotal : 0;
    progress.elapsedMs = clock.elapsed();
    Q_EMIT q->progressChanged(progress);
}

void EncodingRun::Private::finishWhenDone()
{
    if (!running || !walkEnded || busySlots() > 0 || landings.pending() > 0 || !deletes.isEmpty()
        || deleting > 0 || albumSteps > 0 || !albumCommandsDue.empty())
        return;
    // A run that went through has walked the whole tree, so its count is nearly done: the end
    // waits for it, and says how many files there were. A stop does not. A full volume does: its
    // text tells how many files are left, and the count has had the whole run to get there.
    if (countPending && !stopRequested)
        return;
    running = false;
    countPending = false;
    countWait.stop();
    count->cancel();
    summary.stopped = stopRequested;
    summary.dryRun = options.dryRun;
    // What is free once the temporaries are gone, which is more than when the volume filled.
    if (fullDirectory) {
        if (const std::optional<VolumeSpace> space = volumeSpace(*fullDirectory))
            summary.fullVolume->freeBytes = space->freeBytes;
    }
    const RunSummary ended = summary;
    report({.kind = RunEvent::Kind::Ended, .text = ended.endText()});
    Q_EMIT q->finished(ended);
}

EncodingRun::EncodingRun(RunnerFactory runnerFactory, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    d->runnerFactory = std::move(runnerFactory);
    if (!d->runnerFactory)
        d->runnerFactory = createPlatformCommandRunner;
    d->count = new BackgroundCount(this);
    connect(d->count, &BackgroundCount::counted, this, [this](const WaveCount &found) {
        if (d->running)
            d->counted(found);
    });
    d->countWait.setSingleShot(true);
    connect(&d->countWait, &QTimer::timeout, this, [this] {
        if (d->running && d->walk)
            d->advance();
    });
    d->deleteTimer.setSingleShot(true);
    connect(&d->deleteTimer, &QTimer::timeout, this, [this] { d->deleteDueWaves(); });
}

EncodingRun::~EncodingRun() = default;

void EncodingRun::start(const RunOptions &given)
{
    Q_ASSERT(!d->running);
    RunOptions options = given;
    if (options.singleWave) {
        const QByteArray &wavePath = options.singleWave->wavePath;
        options.directory = wavePath.left(wavePath.lastIndexOf('/') + 1);
        options.outputDirectory.clear();
        options.recurse = false;
        options.jobs = 1;
    }
    d->options = options;
    d->templateWords = SplitCommandTemplate(options.commandTemplate);
    d->tags = templateTags(options.commandTemplate);
    // The tags Cantorel writes itself need every value, whether the template asks for it or not;
    // a dry run writes none.
    if (options.writeTags && !options.dryRun)
        d->tags = {.title = true, .number = true, .album = true};
    d->running = true;
    d->stopRequested = false;
    d->summary = {};
    d->failedAfterwards.clear();
    d->countPending = false;
    d->fullDirectory.reset();
    d->walkEnded = false;
    d->clock.start();
    d->filesFinished = 0;
    d->bytesFinished = 0;
    d->lastStarted.clear();
    d->current.reset();
    d->walk.reset();
    d->startOrder.clear();
    d->ahead.reset();
    d->deletes.clear();
    d->totalKnown = options.countEnabled && (options.waveTotal > 0 || options.waveBytesTotal > 0);
    d->waveTotal = options.waveTotal;
    d->waveBytesTotal = options.waveBytesTotal;
    if (d->totalKnown)
        d->summary.counted = options.waveTotal;
    d->claims.clear();
    d->landings.clear();
    d->albums.clear();
    d->albumSteps = 0;
    d->albumCommandWords = SplitCommandTemplate(options.albumCommand, u"album command");
    // Blanks alone are no command. The files of a job, and those that its lines hand out, are
    // each one file, no directory's album.
    d->albumCommandOn = !(d->albumCommandWords.ok() && d->albumCommandWords.words.isEmpty())
                        && !options.singleWave && options.jobLineWords.isEmpty();
    d->albumCommandsDue.clear();
    // An album measured ahead waits on the worker for its waves' measurements: a thread of its
    // own, so that no landing or delete waits behind it.
    d->worker.setMaxThreadCount(std::clamp(options.jobs, 1, MostFlushesAtOnce)
                                + (options.replayGain == ReplayGainMode::Album ? 1 : 0));
    if (!options.dryRun) {
        const auto wanted = std::size_t(qMax(1, options.jobs));
        // Slots hold their place in the vector: each runner's connection names its slot by index.
        while (d->slots.size() < wanted) {
            const std::size_t index = d->slots.size();
            CommandRunner *runner = d->runnerFactory(this);
            d->slots.emplace_back(runner);
            connect(runner, &CommandRunner::finished, this, [this, index](const ProcessResult &r) {
                d->encoderFinished(d->slots[index], r);
            });
            connect(runner, &CommandRunner::outputReceived, this,
                    [this, index](int channel, const QByteArray &bytes) {
                        d->outputReceived(d->slots[index], channel, bytes);
                    });
        }
        // One encoder may speak to the terminal as it always has; several would mix their words.
        for (EncoderSlot &slot : d->slots)
            slot.runner()->setOutputRelayed(!capturesOutput(options));
    }
    d->rootPath = walkRoot(options.directory);
    d->summary.setupError = setupProblem(options);
    d->rootDescriptor.reset();
    d->outputRoot.reset();
    if (d->summary.setupError.isEmpty() && !options.outputDirectory.isEmpty() && !options.dryRun) {
        // Opened once, as the user named it; the tree below it is reached from here alone.
        d->outputRoot = shareDescriptor(
            ::open(options.outputDirectory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!d->outputRoot)
            d->summary.setupError =
                withError(u"Cannot open the output directory %1"_s.arg(
                              displayPath(withoutTrailingSlash(options.outputDirectory))),
                          errno);
    }
    // The walk begins from the event loop, after the caller has finished setting up; queued
    // before the count can answer, so that the first encoders start in walk order at once.
    QTimer::singleShot(0, this, [this] {
        if (d->summary.setupError.isEmpty() && d->options.singleWave) {
            d->beginSingleWave();
            d->walkEnded = true;
            d->finishWhenDone();
        } else if (d->summary.setupError.isEmpty()) {
            d->walk.emplace(d->rootPath, d->options.recurse);
            d->rootDescriptor = d->walk->root();
            d->advance();
        } else {
            d->walkEnded = true;
            d->finishWhenDone();
        }
    });
    if (options.countEnabled && !d->totalKnown && d->summary.setupError.isEmpty()
        && !options.singleWave) {
        // One encoder keeps the walk's order; so does a dry run, whose lines are read in it.
        const std::size_t slots = options.dryRun ? 1 : std::size_t(qMax(1, options.jobs));
        d->count->start(options,
                        slots > 1 ? std::max(LargestWavesAtLeast, LargestWavesPerSlot * slots) : 0);
        d->countPending = true;
        if (slots > 1 && options.countWaitMs > 0)
            d->countWait.start(options.countWaitMs);
    }
}

bool EncodingRun::capturesOutput(const RunOptions &options)
{
    return !options.dryRun && options.jobs > 1;
}

QString EncodingRun::setupProblem(const RunOptions &options)
{
    return outputTreeProblem(options.directory, options.outputDirectory, !options.dryRun);
}

void EncodingRun::requestStop()
{
    if (!d->running || d->stopRequested)
        return;
    d->stopRequested = true;
    d->report({.kind = RunEvent::Kind::Stopping});
    // No delete starts after a stop; the run ends as soon as its encoders have, without waiting
    // for deletes or its count.
    d->deletes.clear();
    d->deleteTimer.stop();
    d->albumCommandsDue.clear();
    // An encoder whose wave was put out of its place while it ran can write nothing that counts,
    // and may wait for ever on what stands there now (a FIFO): it is not waited for.
    for (EncoderSlot &slot : d->slots) {
        if (slot.isBusy() && !slot.albumDirectory() && slot.runner()->isRunning()
            && !slot.job().waveStillInPlace()) {
            slot.markTerminated();
            slot.runner()->terminate();
        }
    }
    QTimer::singleShot(0, this, [this] { d->finishWhenDone(); });
}

void EncodingRun::terminateEncoder()
{
    for (EncoderSlot &slot : d->slots) {
        if (slot.isBusy() && slot.runner()->isRunning()) {
            slot.markTerminated();
            slot.runner()->terminate();
        }
    }
}

int EncodingRun::runningEncoders() const
{
    return d->busySlots();
}

bool EncodingRun::isRunning() const
{
    return d->running;
}

bool EncodingRun::stopRequested() const
{
    return d->stopRequested;
}
