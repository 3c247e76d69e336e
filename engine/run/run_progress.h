#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <optional>

/// Where a run stands, for a progress display: after every start and every end of a file.
struct RunProgress
{
    /// Files handed to an encoder so far, and of those, the ones whose encoder has ended.
    quint64 started = 0;
    quint64 finished = 0;
    /// The count made before the run (0 when counting is off).
    quint64 total = 0;
    int running = 0;
    /// The display name of the file started last.
    QString lastStarted;
    /// The wave bytes of the finished files, and of all the counted ones (0 when not known).
    quint64 bytesFinished = 0;
    quint64 bytesTotal = 0;
    qint64 elapsedMs = 0;

    /// The time left, from the rate at which wave bytes have been finished so far; nothing until
    /// a file has finished or when the total is not known.
    std::optional<qint64> remainingMs() const;
};

Q_DECLARE_METATYPE(RunProgress)

/// A time of a run as both the window and the terminal show it: m:ss, or h:mm:ss from an hour on,
/// rounded down to whole seconds.
QString clockText(qint64 ms);
/// The same rounded up, for a time left: a run does not claim to be done while a part of a second
/// is left.
QString timeLeftText(qint64 ms);
