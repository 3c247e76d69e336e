/*
 * Turns the counters of a run into the text shown at its end. runEndText asks endText first and
 * words a run that went through only when that comes back empty. endText puts a setup error before
 * everything else, then a full volume, then a stop, and takes the failures from failuresText or
 * stopParts. Both of these read the same counters, so a new kind of failure has to be added to
 * each.
 */
#include "engine/run/run_summary.h"

#include "engine/run/run_progress.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

QString filesText(quint64 count)
{
    return count == 1 ? u"1 file"_s : u"%1 files"_s.arg(count);
}

QString wavesKeptText(quint64 count)
{
    return count == 1 ? u"1 wave kept"_s : u"%1 waves kept"_s.arg(count);
}

QString endedWhileEncodingText(quint64 count)
{
    return count == 1 ? u"1 ended while encoding, its wave kept"_s
                      : u"%1 ended while encoding, their waves kept"_s.arg(count);
}

// A stop's failures, each kind once: "1 failed (take3.wav, exit code 3), 2 ended while encoding,
// their waves kept".
QStringList stopParts(const RunSummary &summary)
{
    QStringList parts;
    if (summary.failed == 1)
        parts.append(u"1 failed (%1, %2)"_s.arg(summary.lastFailedName, summary.lastFailureReason));
    else if (summary.failed > 1)
        parts.append(u"%1 failed (last: %2, %3)"_s.arg(summary.failed)
                         .arg(summary.lastFailedName, summary.lastFailureReason));
    if (summary.endedWhileEncoding > 0)
        parts.append(endedWhileEncodingText(summary.endedWhileEncoding));
    if (const quint64 commands = summary.albumCommandsFailed; commands > 0)
        parts.append(commands == 1 ? u"1 album command failed"_s
                                   : u"%1 album commands failed"_s.arg(commands));
    if (const quint64 unreadable = summary.unreadableDirectories; unreadable > 0)
        parts.append(unreadable == 1 ? u"1 directory could not be read"_s
                                     : u"%1 directories could not be read"_s.arg(unreadable));
    if (summary.wavesKept > 0)
        parts.append(wavesKeptText(summary.wavesKept));
    return parts;
}

// The failures and unreadable directories of a run, or empty when there were none.
QString failuresText(const RunSummary &summary)
{
    QStringList parts;
    if (summary.failed > 0)
        parts.append(u"%1 of %2 files failed"_s.arg(summary.failed).arg(summary.filesDealtWith()));
    if (const quint64 commands = summary.albumCommandsFailed; commands > 0)
        parts.append(commands == 1 ? u"1 album command failed"_s
                                   : u"%1 album commands failed"_s.arg(commands));
    if (const quint64 unreadable = summary.unreadableDirectories; unreadable > 0)
        parts.append(unreadable == 1 ? u"1 directory could not be read"_s
                                     : u"%1 directories could not be read"_s.arg(unreadable));
    // Kept waves are no failure: alone they leave this text empty, and runEndText mentions them
    // instead.
    if (parts.isEmpty())
        return {};
    if (summary.wavesKept > 0)
        parts.append(wavesKeptText(summary.wavesKept));
    QString text = parts.join(u", "_s);
    // "Last:" needs a failed file or album command to name; unreadable directories alone end the
    // text here.
    if (summary.failed == 0 && summary.albumCommandsFailed == 0)
        return text + u'.';
    return text + u". Last: %1 (%2)"_s.arg(summary.lastFailedName, summary.lastFailureReason);
}

// Megabytes with one decimal, as a person reads free space.
QString megabytesText(quint64 bytes)
{
    // Decimal megabytes: 12340000 bytes give "12.3".
    return QString::number(double(bytes) / 1e6, 'f', 1);
}

} // namespace

QString RunSummary::endText() const
{
    if (!setupError.isEmpty())
        return setupError;
    const QString failures = failuresText(*this);
    if (!fullVolume && !stopped)
        return failures;
    QString text;
    // Tested before the stop, so a full volume wins when both are set. With 5 files handed out, 1
    // failed before its start, 2 cut short and no count, it reads "stopped after 4 of 6 files".
    if (fullVolume) {
        // Without the count, of the files handed out: the ones never reached are not known.
        text = u"No space left on %1 (%2 MB free): stopped after %3 of %4 files"_s
                   .arg(fullVolume->mountPoint, megabytesText(fullVolume->freeBytes))
                   .arg(filesDone())
                   .arg(counted.value_or(handedToEncoder + failedBeforeStart));
    } else if (counted) {
        text = u"Stopped after %1 of %2 files"_s.arg(filesDone()).arg(*counted);
    } else {
        text = u"Stopped after "_s + filesText(filesDone());
    }
    // A stop with failures tells each kind once, in one sentence.
    if (stopped && !fullVolume && !failures.isEmpty())
        return text + u": "_s + stopParts(*this).join(u", "_s) + u'.';
    if (endedWhileEncoding > 0)
        text += u"; "_s + endedWhileEncodingText(endedWhileEncoding);
    text += u'.';
    // Only a full volume still has failures to tell at this point; a plain stop with failures has
    // returned above.
    if (!failures.isEmpty())
        text += u' ' + failures;
    return text;
}

QString runEndText(const RunSummary &summary, const QString &directory, qint64 elapsedMs)
{
    // Past this check the run had no failure, stop or full volume, so the files handed out can be
    // called encoded.
    if (const QString text = summary.endText(); !text.isEmpty())
        return text;
    const quint64 handedOut = summary.handedToEncoder;
    // Comes before the check for nothing to do, so an empty dry run says "0 files to encode."
    if (summary.dryRun)
        return u"%1 to encode."_s.arg(filesText(handedOut));
    if (handedOut == 0 && summary.skipped == 0)
        return u"Nothing to encode in %1."_s.arg(directory);
    // Rounded up, so a run of 200 ms shows 0:01 and not 0:00.
    QString text = u"%1 encoded in %2"_s.arg(filesText(handedOut), timeLeftText(elapsedMs));
    if (summary.skipped > 0)
        text += u", %1 up to date"_s.arg(summary.skipped);
    if (summary.wavesKept > 0)
        text += u"; "_s + wavesKeptText(summary.wavesKept);
    return text + u'.';
}
