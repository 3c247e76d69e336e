/*
 * Estimates the time a run has left and formats times for display.
 */
#include "engine/run/run_progress.h"

#include <QtGlobal>

using namespace Qt::StringLiterals;

std::optional<qint64> RunProgress::remainingMs() const
{
    if (bytesTotal == 0 || bytesFinished == 0)
        return std::nullopt;
    // More bytes may finish than were counted; the unsigned difference would then wrap around.
    const quint64 left = bytesTotal > bytesFinished ? bytesTotal - bytesFinished : 0;
    // 100 bytes finished in 2000 ms with 300 left gives 6000 ms.
    return qint64(double(left) * double(qMax<qint64>(0, elapsedMs)) / double(bytesFinished));
}

QString clockText(qint64 ms)
{
    const qint64 seconds = qMax<qint64>(0, ms) / 1000;
    const QString minutesAndSeconds =
        u"%1:%2"_s.arg((seconds / 60) % 60).arg(seconds % 60, 2, 10, QChar(u'0'));
    if (seconds < 3600)
        return minutesAndSeconds;
    return u"%1:%2"_s.arg(seconds / 3600).arg(minutesAndSeconds.rightJustified(5, u'0'));
}

QString timeLeftText(qint64 ms)
{
    // 1 ms becomes 1000 and shows 0:01; 1000 becomes 1999 and still shows 0:01.
    return clockText(qMax<qint64>(0, ms) + 999);
}
