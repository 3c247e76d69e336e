#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

struct RunSummary;

/// A failed encoder's last lines as the window shows them: the empty ones left out, each with its
/// control characters shown as on the command line.
QStringList encoderLines(const QByteArray &outputTail);

/// What a run of the window has to say at its end: the end text for the status line, and the
/// failures with the encoder's own words, for the details.
class RunReport
{
public:
    /// Forgets the last run and starts the clock for a run of `directory` (as shown).
    void begin(const QString &directory);
    /// A file that failed, as the run reports it: its reason and its encoder's last lines.
    void addFailure(const QString &name, const QString &reason, const QByteArray &outputTail);
    /// A directory that the run could not read.
    void addUnreadable(const QByteArray &path);
    /// The end text: the failures when there were any, else how many files were encoded in what
    /// time, where a stop came, or that the directory held nothing to encode.
    QString endText(const RunSummary &summary) const;
    /// Whether the last run has failures to show.
    bool hasDetails() const;
    /// Every failure of the last run in order, each with the encoder's last lines, then the
    /// directories that could not be read.
    QString detailsText() const;

private:
    struct Failure
    {
        QString name;
        QString reason;
        QByteArray outputTail;
    };

    QList<Failure> m_failures;
    QList<QByteArray> m_unreadable;
    QString m_directory;
    QElapsedTimer m_clock;
};
