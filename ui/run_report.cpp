/*
 * Gathers a run's failures and unreadable directories as they are reported and formats them only
 * when asked. begin() empties both lists and starts the clock, so the details of a run stay
 * available until the next one begins.
 */
#include "ui/run_report.h"

#include "engine/fs/native_path.h"
#include "engine/run/run_summary.h"
#include "text/visible_controls.h"

using namespace Qt::StringLiterals;

QStringList encoderLines(const QByteArray &outputTail)
{
    QStringList lines;
    // Splitting before decoding is sound, as a newline byte never occurs inside a longer UTF-8
    // sequence.
    for (const QByteArray &line : outputTail.split('\n')) {
        if (!line.isEmpty())
            lines.append(withVisibleControls(QString::fromUtf8(line)));
    }
    return lines;
}

void RunReport::addFailure(const QString &name, const QString &reason, const QByteArray &outputTail)
{
    m_failures.append({name, reason, outputTail});
}

void RunReport::addUnreadable(const QByteArray &path)
{
    m_unreadable.append(path);
}

void RunReport::begin(const QString &directory)
{
    m_failures.clear();
    m_unreadable.clear();
    m_directory = directory;
    m_clock.start();
}

QString RunReport::endText(const RunSummary &summary) const
{
    // The time is read at this call, so asking again later gives a longer one.
    return runEndText(summary, m_directory, m_clock.elapsed());
}

bool RunReport::hasDetails() const
{
    return !m_failures.isEmpty() || !m_unreadable.isEmpty();
}

QString RunReport::detailsText() const
{
    QStringList parts;
    for (const Failure &failure : m_failures) {
        QString part = failure.name + u": "_s + failure.reason;
        // Indented, so that the encoder's words stand apart from the file they belong to.
        for (const QString &line : encoderLines(failure.outputTail))
            part += u"\n    "_s + line;
        parts.append(part);
    }
    for (const QByteArray &path : m_unreadable)
        parts.append(u"Could not be read: "_s + displayPath(path));
    return parts.join(u"\n\n"_s);
}
