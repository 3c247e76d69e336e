#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <optional>

/// How a run ended.
struct RunSummary
{
    /// The volume that ran out of room, which ended the run.
    struct FullVolume
    {
        /// Where it is mounted, as shown.
        QString mountPoint;
        /// What was free on it at the end, once the temporaries were gone.
        quint64 freeBytes = 0;
    };

    /// Wave files whose encoder was started (or would have been, in a dry run).
    quint64 handedToEncoder = 0;
    /// Wave files that failed before their encoder could start (an unsafe or taken MP3 name).
    quint64 failedBeforeStart = 0;
    /// Wave files left out because their MP3 was up to date.
    quint64 skipped = 0;
    /// Why the run could not begin at all (an output directory that cannot be), else empty.
    QString setupError;
    /// Files that failed, each once.
    quint64 failed = 0;
    /// Of the failed files, those the run handed to no encoder: MP3s found up to date, or read
    /// back with their album, whose album values could not be written.
    quint64 failedUnencoded = 0;
    /// Album commands that failed: no files, though the run failed with them.
    quint64 albumCommandsFailed = 0;
    quint64 unreadableDirectories = 0;
    /// Display name of the last file that failed and why ("exit code 3", ...).
    QString lastFailedName;
    QString lastFailureReason;
    bool stopped = false;
    /// The run only showed its commands.
    bool dryRun = false;
    /// The files the count found to encode, when it was in before the run ended.
    std::optional<quint64> counted;
    /// Files whose encoder was cut short, by stop now or by a full volume: they wrote no MP3 and
    /// kept their waves. They count neither as done nor as failed.
    quint64 endedWhileEncoding = 0;
    std::optional<FullVolume> fullVolume;
    /// Waves kept with -d beside the MP3 that stands for them: no proof of length, or the delete
    /// failed. Their files are done, not failed, but the user asked for them to go.
    quint64 wavesKept = 0;

    bool anythingFailed() const
    {
        return failed > 0 || albumCommandsFailed > 0 || unreadableDirectories > 0
               || !setupError.isEmpty() || fullVolume.has_value();
    }
    /// Files the run is through with: their MP3 landed, or they failed.
    quint64 filesDone() const { return handedToEncoder + failedBeforeStart - endedWhileEncoding; }
    /// The files the failures are counted among: those done, and those that failed without an
    /// encoder.
    quint64 filesDealtWith() const { return filesDone() + failedUnencoded; }
    /// The status text at the end of the run, as the window and the command line show it: why it
    /// could not begin; the full volume, or the stop, with the files done; then the failures
    /// ("F of M files failed. Last: NAME (REASON)", with the failed album commands and the
    /// unreadable directories; each file counted once, M those it dealt with). Empty for a
    /// run that went through, whose text each front end words itself.
    QString endText() const;
};

Q_DECLARE_METATYPE(RunSummary)

/// The text at the end of a run of `directory` (as shown) that took `elapsedMs`, as the window's
/// status line and the command line both show it: the failures, the stop or the full volume
/// (RunSummary::endText), else what was encoded in what time, or that there was nothing to do.
QString runEndText(const RunSummary &summary, const QString &directory, qint64 elapsedMs);
