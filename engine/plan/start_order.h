#pragma once

#include "engine/walk/largest_waves.h"

#include <QByteArray>
#include <QSet>

#include <deque>
#include <optional>
#include <vector>

/// Which wave a free encoder slot takes next. Files go in walk order, but once the count has
/// found the largest waves, those the walk has not reached yet go first, largest first (equal
/// sizes in walk order): a long recording that the walk would reach last then does not end the
/// run alone. The walk passes a wave started ahead of it by.
class StartOrder
{
public:
    /// The largest waves the count found, largest first.
    void setLargest(const std::vector<SizedWave> &largest);
    /// The walk has handed out `waveName` of `directory` (as the walk names it).
    void walked(const QByteArray &directory, const QByteArray &waveName);
    /// The next wave to start ahead of the walk, or nothing: then the walk's next one goes.
    std::optional<SizedWave> takeAhead();
    /// Marks the wave at `path` as started ahead of the walk.
    void startedAhead(const QByteArray &path) { m_startedAhead.insert(path); }
    /// Whether the walk, reaching `waveName` of `directory`, must pass it by: started ahead
    /// already. Most runs start none ahead, and then no path is made to look up.
    bool passBy(const QByteArray &directory, const QByteArray &waveName)
    {
        return !m_startedAhead.isEmpty() && m_startedAhead.remove(directory + waveName);
    }
    /// Forgets the waves still to start ahead (a stop, the walk's end).
    void dropAhead() { m_largest.clear(); }
    void clear();

private:
    bool walkHasPassed(const SizedWave &wave) const;

    std::deque<SizedWave> m_largest;
    QSet<QByteArray> m_startedAhead;
    // The wave the walk handed out last: the count's largest waves up to it are the walk's.
    QByteArray m_walkedDirectory;
    QByteArray m_walkedWave;
};
