#include "engine/run/encoding_run_private.h"

using namespace Qt::StringLiterals;

void EncodingRun::Private::outputReceived(EncoderSlot &slot, int channel, const QByteArray &bytes)
{
    if (!slot.isBusy())
        return;
    const QList<QByteArray> lines = slot.write(channel, bytes);
    if (lines.isEmpty())
        return;
    emitLines(displayPath(slot.albumDirectory() ? albumCommandName(*slot.albumDirectory())
                                                : slot.job().waveName()),
              channel, lines);
}

void EncodingRun::Private::emitLines(const QString &name, int channel,
                                     const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines)
        Q_EMIT q->encoderOutput(name, channel, line);
}

void EncodingRun::Private::encoderFinished(EncoderSlot &slot, const ProcessResult &result)
{
    if (!slot.isBusy())
        return;
    if (slot.albumDirectory()) {
        albumCommandFinished(slot, result);
        return;
    }
    const bool endedByStop = slot.terminated();
    const qint64 elapsedMs = clock.elapsed() - slot.startedAtMs();
    EncoderSlot::Ended ended = slot.release();
    for (int channel = 1; channel <= 2; ++channel) {
        if (!ended.lastLines[std::size_t(channel)].isEmpty())
            emitLines(displayPath(ended.job->waveName()), channel,
                      ended.lastLines[std::size_t(channel)]);
    }
    auto landing = std::make_shared<Landing>(Landing{std::move(*ended.job),
                                                     result,
                                                     options.deleteWaveFiles && !stopRequested,
                                                     std::move(ended.ownership),
                                                     std::move(ended.shownOutput),
                                                     {},
                                                     endedByStop,
                                                     false,
                                                     elapsedMs});
    if (const auto album = albums.find(landing->job.directory()); album != albums.end())
        landing->album = album->second.ahead;
    ++filesFinished;
    bytesFinished += quint64(qMax<qint64>(0, landing->job.wave().size));
    reportProgress();
    if (const QString problem = encoderFailureReason(result);
        !endedByStop && !problem.isEmpty() && volumeIsFull(landing->job.mp3Directory())) {
        // Told before the next file starts, which would only fail alike; its temporary is still
        // there, so the room it took counts.
        landing->reported = true;
        recordOutOfRoom(landing->job.waveName(), landing->job.mp3Directory(), problem,
                        landing->outputTail, landing->job.temporaryPath());
    }
    // The slot is free now: the MP3 is proven and put in place beside the next encoder.
    const quint64 number = landings.number();
    worker.start([run = q, number, landing] {
        landing->land();
        QMetaObject::invokeMethod(
            run, [run, number, landing] { run->d->landed(number, landing); }, Qt::QueuedConnection);
    });
    // A stop seen at the delete step ends the walk there; without deleting, the next file is
    // still named before the walk notices the stop.
    if (stopRequested && options.deleteWaveFiles)
        endWalk();
    advance();
}

void EncodingRun::Private::landed(quint64 number, const std::shared_ptr<Landing> &landing)
{
    // Its temporary is gone, renamed or removed: the claim on it may end with the run.
    landing->ownership.reset();
    for (const std::shared_ptr<Landing> &done : landings.landed(number, landing)) {
        reportLanding(*done);
        albumLanded(*done);
    }
    finishWhenDone();
}

void EncodingRun::Private::reportLanding(const Landing &done)
{
    if (!done.outcome.ok()) {
        if (!done.reported)
            notLanded(done.job, done.outcome, done.outputTail, done.endedByStop);
        return;
    }
    report({.kind = RunEvent::Kind::Landed,
            .file = displayPath(done.job.waveName()),
            .path = done.job.temporaryPath(),
            .elapsedMs = done.elapsedMs});
    if (done.syncName && !stopRequested) {
        // Nothing but a proven length may let a recording go.
        if (done.job.waveLengthUnknown()) {
            ++summary.wavesKept;
            report({.kind = RunEvent::Kind::WaveKeptUnproven,
                    .file = displayPath(done.job.waveName()),
                    .text = done.job.waveHeaderRead() ? u"its format does not tell its length"_s
                                                      : u"its header cannot be read"_s});
            return;
        }
        // The pause runs beside the next encoder, never in front of it.
        deletes.add(done.job.wavePath(), done.job.waveDirectory(), done.job.waveName(),
                    done.job.wave(), options.deletePauseMs);
        scheduleDeleteTimer();
    }
}

void EncodingRun::Private::scheduleDeleteTimer()
{
    if (const std::optional<qint64> dueMs = deletes.nextDueMs())
        deleteTimer.start(int(*dueMs));
    else
        deleteTimer.stop();
}

void EncodingRun::Private::deleteDueWaves()
{
    std::vector<PendingDelete> due;
    for (DeleteQueue::Due &wave : deletes.takeDue()) {
        if (!wave.refusal.isEmpty()) {
            failAfterwards(wave.wave.path, fileNameOf(wave.wave.path), wave.refusal, true);
            continue;
        }
        // Said now, not when the MP3 landed: a stop during the pause keeps the wave, and no
        // text may claim otherwise. From here on nothing calls the delete off.
        report({.kind = RunEvent::Kind::Deleting, .file = displayPath(fileNameOf(wave.wave.path))});
        due.push_back(std::move(wave.wave));
    }
    if (!due.empty()) {
        ++deleting;
        worker.start([run = q, due = std::move(due)] {
            auto failures = std::make_shared<std::vector<DeleteFailure>>(deleteWaves(due));
            QMetaObject::invokeMethod(
                run, [run, failures] { run->d->deletesDone(*failures); }, Qt::QueuedConnection);
        });
    }
    scheduleDeleteTimer();
    finishWhenDone();
}

void EncodingRun::Private::deletesDone(const std::vector<DeleteFailure> &failures)
{
    --deleting;
    for (const DeleteFailure &failure : failures) {
        // Its MP3 stands: the file is done, only its wave is still there.
        if (failure.keptBesideItsMp3) {
            ++summary.wavesKept;
            report({.kind = RunEvent::Kind::WaveKeptUnproven,
                    .file = displayPath(fileNameOf(failure.path)),
                    .text = failure.reason});
            continue;
        }
        failAfterwards(failure.path, fileNameOf(failure.path), failure.reason, true);
    }
    finishWhenDone();
}

void EncodingRun::Private::fail(const QByteArray &waveName, const QString &reason,
                                const QByteArray &outputTail, const QByteArray &temporaryPath)
{
    ++summary.failed;
    reportFailure(waveName, reason, outputTail, temporaryPath);
}

void EncodingRun::Private::reportFailure(const QByteArray &waveName, const QString &reason,
                                         const QByteArray &outputTail,
                                         const QByteArray &temporaryPath)
{
    summary.lastFailedName = displayPath(waveName);
    summary.lastFailureReason = reason;
    Q_EMIT q->fileFailed(summary.lastFailedName, reason, outputTail);
    report({.kind = RunEvent::Kind::Failed,
            .file = summary.lastFailedName,
            .text = reason,
            .path = temporaryPath,
            .output = outputTail});
}

// A file whose MP3 did not land: stop now ended it, or its volume was full, or it failed.
void EncodingRun::Private::notLanded(const EncodingJob &job, const FinishOutcome &outcome,
                                     const QByteArray &outputTail, bool endedByStop)
{
    if (endedByStop) {
        ++summary.endedWhileEncoding;
        report({.kind = RunEvent::Kind::WaveKept,
                .file = displayPath(job.waveName()),
                .path = job.temporaryPath()});
    } else if (outcome.ranOutOfRoom)
        recordOutOfRoom(job.waveName(), job.mp3Directory(), outcome.problem, outputTail,
                        job.temporaryPath());
    else
        fail(job.waveName(), outcome.problem, outputTail, job.temporaryPath());
}

// The first file to find its volume full says so and ends the walk, as a stop would; the files
// still encoding there are likely to fail alike, and are counted, not each reported.
void EncodingRun::Private::recordOutOfRoom(const QByteArray &waveName,
                                           const QByteArray &mp3Directory, const QString &problem,
                                           const QByteArray &outputTail,
                                           const QByteArray &temporaryPath)
{
    ++summary.endedWhileEncoding;
    if (fullDirectory) {
        report({.kind = RunEvent::Kind::WaveKept,
                .file = displayPath(waveName),
                .path = temporaryPath});
        return;
    }
    fullDirectory = mp3Directory;
    const QString mountPoint = displayPath(mountPointOf(mp3Directory));
    summary.fullVolume = RunSummary::FullVolume{mountPoint, 0};
    const QString reason = problem + u"; no space left on "_s + mountPoint;
    Q_EMIT q->fileFailed(displayPath(waveName), reason, outputTail);
    report({.kind = RunEvent::Kind::Failed,
            .file = displayPath(waveName),
            .text = reason,
            .path = temporaryPath,
            .output = outputTail});
    report({.kind = RunEvent::Kind::NoRoomLeft, .text = mountPoint});
    endWalk();
}
