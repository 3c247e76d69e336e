#pragma once

#include "engine/run/encoding_job.h"
#include "process/process_result.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <vector>

class TemporaryOwnership;

/// A file whose encoder has ended, on its way through the worker: in are the job and how its
/// encoder ended, out is what became of the MP3.
struct Landing
{
    EncodingJob job;
    ProcessResult result;
    /// The wave may be deleted once its MP3 is in place, so the MP3's name must be on disk first.
    bool syncName = false;
    std::shared_ptr<TemporaryOwnership> ownership;
    QByteArray outputTail;
    FinishOutcome outcome;
    /// Stop now ended its encoder, so a failure of its file is the stop's.
    bool endedByStop = false;
    /// Its failure was told when its encoder ended.
    bool reported = false;
    /// How long its encoder ran.
    qint64 elapsedMs = 0;
    /// Its album's values, when they were measured before it ended: its MP3 takes them at once.
    std::optional<TrackLoudness> album = std::nullopt;

    /// Proves, flushes and renames the MP3 (see EncodingJob::finish): on the worker.
    void land() { outcome = job.finish(result, syncName, album); }
};

/// Files side by side land in any order; they are told in the order their encoders ended, so that
/// failures come in that order and "Last:" names the one that ended last.
class LandingOrder
{
public:
    /// The number of the next file to land.
    quint64 number() { return m_numbered++; }
    /// File `number` has landed: the files that can be told now, in order.
    std::vector<std::shared_ptr<Landing>> landed(quint64 number, std::shared_ptr<Landing> landing);
    /// Files numbered and not yet told.
    quint64 pending() const { return m_numbered - m_told; }
    void clear();

private:
    quint64 m_numbered = 0;
    quint64 m_told = 0;
    std::map<quint64, std::shared_ptr<Landing>> m_early;
};
