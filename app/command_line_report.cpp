#include "app/command_line_report.h"

#include "app/status_text.h"
#include "app/terminal_progress.h"
#include "engine/command/command_template.h"
#include "engine/command/shell_quoting.h"
#include "engine/fs/native_path.h"

using namespace Qt::StringLiterals;

namespace {

// Lines of a failed encoder's output shown under its failure: enough for the error at the end
// of an encoder's banner, few enough that a run with many failures stays readable.
constexpr qsizetype FailureTailLines = 10;
constexpr char FailureTailIndent[] = "    ";

// A line of an encoder as a status text: it is shown among Cantorel's own lines, which its
// control characters must not break up or act on.
QByteArray shownEncoderLine(const QByteArray &line)
{
    return withVisibleControls(QString::fromUtf8(line)).toUtf8();
}

} // namespace

CommandLineReport::CommandLineReport(EncodingRun *run, const RunOptions &options,
                                     const Choices &choices, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_choices(choices)
    , m_outputCaptured(EncodingRun::capturesOutput(options))
{
    m_clock.start();
    if (choices.progressLine)
        m_progress = new TerminalProgress(this);
    connect(run, &EncodingRun::reported, this, &CommandLineReport::printEvent);
    connect(run, &EncodingRun::commandReady, this, &CommandLineReport::printCommand);
    connect(run, &EncodingRun::directoryUnreadable, this, [this](const QByteArray &path) {
        print(stderr, statusLine(cannotReadDirectoryText(path)));
    });
    connect(run, &EncodingRun::fileFailed, this, &CommandLineReport::printFailure);
    connect(run, &EncodingRun::encoderOutput, this, &CommandLineReport::printEncoderLine);
    if (m_progress && !options.dryRun)
        connect(run, &EncodingRun::progressChanged, m_progress, &TerminalProgress::update);
    // A dry run's progress is its commands; the count beside it brings the total.
    if (m_progress && options.dryRun)
        connect(run, &EncodingRun::progressChanged, this,
                [this](const RunProgress &progress) { m_dryRunTotal = progress.total; });
}

void CommandLineReport::printEnd(const RunSummary &summary)
{
    std::fflush(stdout);
    const QByteArray line =
        statusLine(runEndText(summary, displayPath(m_options.directory), m_clock.elapsed()));
    if (m_progress)
        m_progress->end(line);
    else
        writeBytes(stderr, line);
}

void CommandLineReport::printEvent(const RunEvent &event)
{
    // The end text is printed when the run has finished; some events have no words.
    if (event.kind == RunEvent::Kind::Ended || !hasWords(event.kind))
        return;
    // Routine texts only with --verbose, and the progress line stands in for each file's steps.
    // A quiet dry run gets no file texts at all: its options ask the engine for none.
    const StatusKind kind = statusKind(event.kind);
    if (!m_choices.verbose
        && (kind == StatusKind::Routine || (m_progress && kind == StatusKind::FileStep)))
        return;
    print(stderr, statusLine(statusText(event)));
}

void CommandLineReport::printCommand(const QList<QByteArray> &arguments)
{
    if (!m_options.dryRun)
        return;
    // The line's buffer is kept from command to command.
    m_commandLine.resize(0);
    appendShellCommandLine(m_commandLine, arguments);
    m_commandLine += m_choices.nullEnded ? '\0' : '\n';
    writeBytes(stdout, m_commandLine);
    ++m_commands;
    if (m_progress) {
        RunProgress progress;
        progress.started = progress.finished = m_commands;
        progress.total = m_dryRunTotal;
        progress.elapsedMs = m_clock.elapsed();
        m_progress->update(progress);
    }
}

void CommandLineReport::printFailure(const QString &name, const QString &reason,
                                     const QByteArray &outputTail)
{
    QByteArray lines = statusLine(u"Failed: %1 (%2)"_s.arg(name, reason));
    // One encoder's output was on the terminal as it came; with --verbose its end is repeated.
    if (m_outputCaptured || m_choices.verbose) {
        QList<QByteArray> tail = outputTail.split('\n');
        if (!tail.isEmpty() && tail.constLast().isEmpty())
            tail.removeLast();
        for (const QByteArray &line : tail.mid(qMax<qsizetype>(0, tail.size() - FailureTailLines)))
            lines += FailureTailIndent + shownEncoderLine(line) + '\n';
    }
    print(stderr, lines);
}

void CommandLineReport::printEncoderLine(const QString &name, int channel, const QByteArray &line)
{
    if (!m_choices.verbose)
        return;
    // Tagged as GNU parallel's --tag does, each on the stream the encoder wrote it to.
    print(channel == 1 ? stdout : stderr,
          withVisibleControls(name).toUtf8() + '\t' + shownEncoderLine(line) + '\n');
}

void CommandLineReport::print(FILE *stream, const QByteArray &lines)
{
    if (m_progress) {
        m_progress->printAbove(stream, lines);
        return;
    }
    // The dry run's commands on standard output and the texts here stay in step in a terminal.
    std::fflush(stdout);
    writeBytes(stream, lines);
    if (stream == stdout)
        std::fflush(stdout);
}
