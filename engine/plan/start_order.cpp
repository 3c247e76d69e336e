/*
 * Chooses which counted waves start before their turn, by comparing each with the last one the
 * walk handed out.
 */
#include "engine/plan/start_order.h"

#include "engine/walk/tree_walk.h"

void StartOrder::setLargest(const std::vector<SizedWave> &largest)
{
    m_largest.assign(largest.begin(), largest.end());
}

void StartOrder::walked(const QByteArray &directory, const QByteArray &waveName)
{
    m_walkedDirectory = directory;
    m_walkedWave = waveName;
}

std::optional<SizedWave> StartOrder::takeAhead()
{
    while (!m_largest.empty()) {
        SizedWave wave = std::move(m_largest.front());
        m_largest.pop_front();
        // A wave the walk has reached is dropped for good, as the walk itself hands it out.
        if (!walkHasPassed(wave))
            return wave;
    }
    return std::nullopt;
}

void StartOrder::clear()
{
    m_largest.clear();
    m_startedAhead.clear();
    m_walkedDirectory.clear();
    m_walkedWave.clear();
}

bool StartOrder::walkHasPassed(const SizedWave &wave) const
{
    // An equal position counts as passed; before the first walked wave, none is.
    return !m_walkedWave.isEmpty()
           && !walkOrderLess(m_walkedDirectory, m_walkedWave, wave.directory, wave.waveName);
}
