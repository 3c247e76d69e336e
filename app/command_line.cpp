#include "app/command_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include "app/command_line_options.h"
#include "app/command_line_report.h"
#include "app/exit_codes.h"
#include "app/status_text.h"
#include "app/terminal_progress.h"
#include "engine/command/command_template.h"
#include "engine/command/encoder_presets.h"
#include "engine/command/shell_quoting.h"
#include "engine/fs/native_path.h"
#include "engine/plan/output_tree.h"
#include "engine/plan/run_setup.h"
#include "engine/plan/wave_count.h"
#include "engine/run/encoding_run.h"
#include "engine/run/run_events.h"
#include "engine/walk/tree_walk.h"
#include "settings/settings_store.h"

using namespace Qt::StringLiterals;
using namespace CommandLineArguments;

namespace {

// The write end of the pipe that carries SIGINT and SIGTERM into the event loop. A signal handler
// can reach nothing but a plain variable.
volatile sig_atomic_t interruptPipeWriteEnd = -1;

extern "C" void noteInterrupt(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(interruptPipeWriteEnd, &byte, 1);
    errno = savedErrno;
}

void printPresets()
{
    for (const EncoderPreset &preset : encoderPresets()) {
        printLine(stdout, u"%1 (%2): %3\n    %4"_s.arg(
                              preset.name,
                              preset.installed() ? u"installed"_s
                                                 : preset.program() + u" is not installed"_s,
                              preset.description, preset.templateText));
    }
}

// One invocation of the command line: what was asked for, and the work that answers it.
class CommandLineJob : public QObject
{
public:
    explicit CommandLineJob(const QList<QByteArray> &arguments)
        : m_rawArguments(arguments)
    {
    }
    ~CommandLineJob() override
    {
        if (m_interruptPipe[0] < 0)
            return;
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        interruptPipeWriteEnd = -1;
        ::close(m_interruptPipe[0]);
        ::close(m_interruptPipe[1]);
    }
    CommandLineJob(const CommandLineJob &) = delete;
    CommandLineJob &operator=(const CommandLineJob &) = delete;

    // Parses the arguments; an exit status when there is nothing more to do (help, version, a
    // usage error), else nothing.
    std::optional<int> parse();
    // Does the work from the event loop and ends it with the exit status.
    void run();

private:
    // Whether the run can begin, said once before the walk: an exit status when it cannot.
    std::optional<int> checkRun(bool templateGiven) const;
    void count();
    void encode();
    void printDirectoryJobs();
    void installInterruptHandlers();
    void interrupted();
    void runFinished(const RunSummary &summary);

    QList<QByteArray> m_rawArguments;
    enum class Command { Count, Encode, Job };
    Command m_command = Command::Count;
    // A dry run that hands out a line per directory rather than per file.
    bool m_directoryJobs = false;
    RunOptions m_options;
    // What the report shows, as the options ask; whether a progress line is drawn is settled
    // when the run starts.
    CommandLineReport::Choices m_choices;

    EncodingRun *m_run = nullptr;
    CommandLineReport *m_report = nullptr;
    int m_interrupts = 0;
    int m_interruptPipe[2] = {-1, -1};
    QSocketNotifier *m_interruptNotifier = nullptr;
};

std::optional<int> CommandLineJob::parse()
{
    const Options options;
    QCommandLineParser parser;
    describe(parser, options);
    if (!parseArguments(parser, m_rawArguments))
        return ExitUsage;
    if (parser.isSet(u"help"_s)) {
        printLine(stdout, parser.helpText().trimmed());
        return ExitSuccess;
    }
    if (parser.isSet(options.version)) {
        // The Qt it runs on, not the one it was built with: a bug report needs the library
        // that was loaded.
        printLine(stdout, QCoreApplication::applicationName() + u' '
                              + QCoreApplication::applicationVersion() + u"\nQt "_s
                              + QString::fromLatin1(qVersion()));
        return ExitSuccess;
    }
    if (const QString problem = usageProblem(parser, options); !problem.isEmpty()) {
        printUsageError(problem);
        return ExitUsage;
    }
    if (parser.positionalArguments()[0] == u"presets"_s) {
        printPresets();
        return ExitSuccess;
    }
    const QStringList positional = parser.positionalArguments();
    m_command = positional[0] == u"encode"_s ? Command::Encode
                : positional[0] == u"job"_s  ? Command::Job
                                             : Command::Count;
    std::optional<RunOptions::SingleWave> singleWave;
    if (m_command == Command::Job)
        singleWave = RunOptions::SingleWave{absolutePath(argumentBytes(positional[1])),
                                            absolutePath(argumentBytes(positional[2]))};
    const QByteArray directory =
        singleWave ? singleWave->wavePath.left(singleWave->wavePath.lastIndexOf('/') + 1)
                   : argumentBytes(positional[1]);
    if (!singleWave && !isDirectory(directory)) {
        printStatusLine(u"cantorel: not a directory: "_s + displayPath(directory));
        return ExitUsage;
    }

    const std::unique_ptr<QSettings> settings = SettingsStore::openUserSettings();
    const SettingsStore store(*settings);
    if (const QString failure = store.readFailureText(); !failure.isEmpty())
        printLine(stderr, failure);
    m_options = runOptionsFrom(parser, options, directory, store.load());
    if (singleWave) {
        m_options.singleWave = singleWave;
        m_options.outputDirectory.clear();
        // A job is one file, not its directory's album: the stored album command is not its.
        m_options.albumCommand.clear();
        m_options.countEnabled = false;
        m_options.jobs = 1;
        // The pause runs beside the next file in a run; a job has no next file, and its host's
        // slot would stand idle through it.
        m_options.deletePauseMs = 0;
    }
    if (parser.isSet(options.asJobs) || parser.isSet(options.asDirectoryJobs)) {
        m_options.directory = absolutePath(m_options.directory);
        if (!m_options.outputDirectory.isEmpty())
            m_options.outputDirectory = absolutePath(m_options.outputDirectory);
        m_directoryJobs = parser.isSet(options.asDirectoryJobs);
        if (!m_directoryJobs)
            m_options.jobLineWords = jobLineWords(m_options, "job");
    }
    if (m_command != Command::Count) {
        if (const std::optional<int> status =
                checkRun(parser.isSet(options.templateOption) || parser.isSet(options.preset)))
            return status;
    }
    m_choices.nullEnded = parser.isSet(options.null);
    m_choices.verbose = parser.isSet(options.verbose);
    // A dry run's file texts are shown only with -v; not made at all, they cost nothing. A job's
    // are its host's noise among many: only with -v too.
    m_options.fileTexts = m_choices.verbose || (!m_options.dryRun && !m_options.singleWave);
    return std::nullopt;
}

std::optional<int> CommandLineJob::checkRun(bool templateGiven) const
{
    // The run would fail every file alike with such a template; better once, before the walk.
    if (const QString problem = SplitCommandTemplate(m_options.commandTemplate).cannotRunReason();
        !problem.isEmpty()) {
        if (templateGiven) {
            printUsageError(problem);
        } else {
            printStatusLine(u"cantorel: "_s + problem);
            printUsageError(u"the template is the stored setup's; give one with -t, or "
                            "correct it in the window's Setup frame"_s);
        }
        return ExitUsage;
    }
    // What the command asks wrongly is looked at first, making nothing: that alone is a usage
    // error. An output directory that cannot be made then is the system's answer, not the user's
    // mistake.
    RunOptions checkedOnly = m_options;
    checkedOnly.dryRun = true;
    if (const QString problem = runProblem(checkedOnly); !problem.isEmpty()) {
        printUsageError(problem);
        return ExitUsage;
    }
    if (const QString problem = runProblem(m_options); !problem.isEmpty()) {
        printStatusLine(u"cantorel: "_s + problem);
        return ExitUsage;
    }
    return std::nullopt;
}

void CommandLineJob::run()
{
    if (m_command == Command::Count)
        count();
    else if (m_directoryJobs)
        printDirectoryJobs();
    else
        encode();
}

void CommandLineJob::count()
{
    const WaveCount found = CountFilesToEncode(m_options, false);
    for (const QByteArray &path : found.unreadableDirectories)
        printStatusLine(cannotReadDirectoryText(path));
    writeBytes(stdout, QByteArray::number(found.waveFiles) + '\n');
    std::fflush(stdout);
    QCoreApplication::exit(found.unreadableDirectories.isEmpty() ? ExitSuccess : ExitFailures);
}

void CommandLineJob::printDirectoryJobs()
{
    const QByteArray root = walkRoot(m_options.directory);
    const QByteArray outputRoot = m_options.outputDirectory.isEmpty()
                                      ? QByteArray()
                                      : directoryPath(m_options.outputDirectory);
    // Each line encodes one directory with one encoder: the pipeline decides how many run at once
    // on each host.
    QList<QByteArray> words = jobLineWords(m_options, "encode");
    words << "--jobs=1"
          << "--no-count";
    const qsizetype fixedWords = words.size();
    bool unreadable = false;
    QByteArray line;
    TreeWalk walk(root, m_options.recurse);
    while (std::optional<TreeWalk::Directory> visited = walk.next()) {
        if (!visited->listing.readable) {
            printStatusLine(cannotReadDirectoryText(withoutTrailingSlash(visited->path)));
            unreadable = true;
            continue;
        }
        if (visited->listing.waveFiles.isEmpty())
            continue;
        words.resize(fixedWords);
        words << "--output-dir="
                     + (outputRoot.isEmpty() ? QByteArray()
                                             : mp3DirectoryFor(root, outputRoot, visited->path))
              << withoutTrailingSlash(visited->path);
        line.resize(0);
        appendShellCommandLine(line, words);
        line += m_choices.nullEnded ? '\0' : '\n';
        writeBytes(stdout, line);
    }
    std::fflush(stdout);
    QCoreApplication::exit(unreadable ? ExitFailures : ExitSuccess);
}

void CommandLineJob::encode()
{
    const bool commandsPiped = m_options.dryRun && ::isatty(STDOUT_FILENO) != 1;
    // A dry run whose commands fill the terminal needs no progress line under them, and one
    // encoder's own output, passed on, would tear it apart.
    m_choices.progressLine =
        !m_options.singleWave && TerminalProgress::available()
        && (m_options.dryRun ? commandsPiped : EncodingRun::capturesOutput(m_options));
    if (commandsPiped) {
        // Written a line at a time, the commands of a large tree would cost more than its walk.
        static char buffer[1 << 16];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    }
    // The run counts beside itself; a dry run's count would only feed a progress line.
    if (m_options.dryRun && !m_choices.progressLine)
        m_options.countEnabled = false;
    installInterruptHandlers();

    m_run = new EncodingRun({}, this);
    m_report = new CommandLineReport(m_run, m_options, m_choices, this);
    connect(m_run, &EncodingRun::finished, this, &CommandLineJob::runFinished);
    if (m_options.singleWave && !m_choices.verbose) {
        // A job that had nothing to do says so: its host's log then tells it from a success.
        connect(m_run, &EncodingRun::reported, this, [](const RunEvent &event) {
            if (event.kind == RunEvent::Kind::UpToDate)
                printStatusLine(statusText(event));
        });
    }
    m_run->start(m_options);
}

void CommandLineJob::runFinished(const RunSummary &summary)
{
    // A failure, or a full volume, outranks a stop: a script that sees 130 may take it that
    // everything up to the stop went well.
    int status = ExitSuccess;
    // A wave kept with -d was asked to go: the run did not do all it was told.
    if (summary.anythingFailed() || summary.wavesKept > 0)
        status = ExitFailures;
    else if (summary.stopped || summary.endedWhileEncoding > 0)
        status = ExitStopped;
    // A job's failure has been said in its own line; its success needs no words among many.
    if (!m_options.singleWave || status == ExitStopped)
        m_report->printEnd(summary);
    QCoreApplication::exit(status);
}

void CommandLineJob::installInterruptHandlers()
{
    if (::pipe2(m_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    interruptPipeWriteEnd = m_interruptPipe[1];
    m_interruptNotifier = new QSocketNotifier(m_interruptPipe[0], QSocketNotifier::Read, this);
    connect(m_interruptNotifier, &QSocketNotifier::activated, this, &CommandLineJob::interrupted);
    struct sigaction action = {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void CommandLineJob::interrupted()
{
    char bytes[16];
    ssize_t received;
    while ((received = ::read(m_interruptPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < received; ++i) {
            // The first interrupt is Stop; every later one ends the running encoder: the second
            // gives it a grace, the third kills it at once.
            if (++m_interrupts == 1)
                m_run->requestStop();
            // A job is one file: a stop that let it run to its end would not stop it.
            if (m_interrupts > 1 || m_options.singleWave)
                m_run->terminateEncoder();
        }
    }
}

} // namespace

bool isCommandLineInvocation(const QList<QByteArray> &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].isEmpty())
            return true;
    }
    return false;
}

int runCommandLine(QCoreApplication &app, const QList<QByteArray> &arguments)
{
    // A reader that has gone (`cantorel ... | head`) must not end the run mid-file: our writes
    // then fail and are dropped, as the runner drops what it relays. Encoders are started with
    // every signal at its default, so they still get SIGPIPE as they would anywhere.
    std::signal(SIGPIPE, SIG_IGN);
    // The same names as the window's, so that both read one settings store.
    QCoreApplication::setOrganizationName(u"Cantorel"_s);
    QCoreApplication::setApplicationName(u"Cantorel"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(CANTOREL_VERSION));

    CommandLineJob job(arguments);
    if (const std::optional<int> status = job.parse())
        return *status;
    QTimer::singleShot(0, &job, &CommandLineJob::run);
    return app.exec();
}
