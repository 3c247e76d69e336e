#pragma once

#include <cstdio>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include "engine/run/encoding_run.h"

class TerminalProgress;

/// What the command line shows of one encoding run: the dry run's commands on standard output;
/// on standard error the status texts, each failure (with the last lines of its encoder when
/// their output was captured), the encoders' lines as they come with --verbose, and on a
/// terminal the progress line in place of the texts of each file.
class CommandLineReport : public QObject
{
public:
    struct Choices
    {
        bool verbose = false;
        /// The dry run's commands end in NUL instead of a newline.
        bool nullEnded = false;
        /// Draw the progress line (standard error is a terminal).
        bool progressLine = false;
    };

    /// Shows what `run` reports from now on; `options` are the ones it is started with.
    CommandLineReport(EncodingRun *run, const RunOptions &options, const Choices &choices,
                      QObject *parent = nullptr);

    /// Prints the end of the run: its end text, or how many files went to the encoder.
    void printEnd(const RunSummary &summary);

private:
    void printEvent(const RunEvent &event);
    void printCommand(const QList<QByteArray> &arguments);
    void printFailure(const QString &name, const QString &reason, const QByteArray &outputTail);
    void printEncoderLine(const QString &name, int channel, const QByteArray &line);
    // Writes whole lines to `stream`, above the progress line when there is one.
    void print(FILE *stream, const QByteArray &lines);

    RunOptions m_options;
    Choices m_choices;
    // Encoders ran side by side, so their output was captured instead of passed on.
    bool m_outputCaptured;
    TerminalProgress *m_progress = nullptr;
    // A dry run starts no encoder and so reports no progress; it counts its commands itself.
    quint64 m_commands = 0;
    quint64 m_dryRunTotal = 0;
    QByteArray m_commandLine;
    QElapsedTimer m_clock;
};
