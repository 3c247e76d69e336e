#pragma once

#include "engine/plan/wave_count.h"

#include <QObject>

#include <cstddef>
#include <memory>
#include <vector>

class QThread;
struct RunOptions;

/// The count of a run, made on a thread of its own beside the run, so that the first encoder
/// need not wait for a walk of the whole tree: on a slow card or a share that walk is long.
class BackgroundCount : public QObject
{
    Q_OBJECT
public:
    explicit BackgroundCount(QObject *parent = nullptr);
    /// Ends a count still going and waits for its thread, which stops at its next directory.
    ~BackgroundCount() override;

    /// Counts what a run with `options` hands to the encoder, with the `largest` waves and, when
    /// `withSizes` is set, sizes; `counted` follows on this object's thread. A count still going
    /// is given up.
    void start(const RunOptions &options, std::size_t largest, bool withSizes = true);
    /// Gives up the count going: its `counted` never comes.
    void cancel();
    /// Whether a count was started and neither given up nor said.
    bool isCounting() const;

Q_SIGNALS:
    void counted(const WaveCount &count);

private:
    struct Count;
    std::shared_ptr<Count> m_current;
    // Every thread not yet ended, the current one last: a count given up still runs to its next
    // directory.
    std::vector<QThread *> m_threads;
};
