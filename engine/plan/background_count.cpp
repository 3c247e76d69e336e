/*
 * Runs CountFilesToEncode on a worker thread and hands its result back by signal. Each start
 * shares one Count between the worker, the finished handler and m_current; cancelling sets its
 * flag and lets go of it, while the thread stays in m_threads until it ends.
 */
#include "engine/plan/background_count.h"

#include <algorithm>
#include <atomic>

#include <QThread>

#include "engine/plan/run_options.h"

struct BackgroundCount::Count
{
    std::atomic<bool> cancelled = false;
    // Written by the worker without a lock, so it is read only once the thread has finished.
    WaveCount result;
};

BackgroundCount::BackgroundCount(QObject *parent)
    : QObject(parent)
{
}

BackgroundCount::~BackgroundCount()
{
    cancel();
    // The finished handlers no longer run for an object being destroyed, so threads still listed
    // are waited for and deleted here.
    for (QThread *thread : m_threads) {
        thread->wait();
        delete thread;
    }
}

void BackgroundCount::start(const RunOptions &options, std::size_t largest, bool withSizes)
{
    cancel();
    auto count = std::make_shared<Count>();
    m_current = count;
    QThread *thread = QThread::create([count, options, largest, withSizes] {
        count->result = CountFilesToEncode(options, withSizes, largest, &count->cancelled);
    });
    m_threads.push_back(thread);
    connect(thread, &QThread::finished, this, [this, count, thread] {
        m_threads.erase(std::find(m_threads.begin(), m_threads.end(), thread));
        // Said just before its thread ends: the wait is a moment's.
        thread->wait();
        delete thread;
        // One not given up is the current one: a newer start gives up the older.
        if (count->cancelled)
            return;
        m_current.reset();
        Q_EMIT counted(count->result);
    });
    thread->start(QThread::LowPriority);
}

bool BackgroundCount::isCounting() const
{
    return m_current != nullptr;
}

void BackgroundCount::cancel()
{
    if (m_current)
        m_current->cancelled = true;
    m_current.reset();
}
