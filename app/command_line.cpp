#include "app/command_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include "app/exit_codes.h"
#include "app/command_line_report.h"
#include "app/status_text.h"
#include "app/terminal_progress.h"
#include "engine/command_template.h"
#include "engine/encoding_run.h"
#include "engine/native_path.h"
#include "engine/wave_count.h"
#include "process/processors.h"
#include "settings/settings_store.h"

using namespace Qt::StringLiterals;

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

// The parser is handed each argument as Latin-1, which maps every byte to one character and back:
// a value comes out as exactly the bytes it went in as, UTF-8 or not, and the option names, being
// ASCII, read the same as in UTF-8.
QString parserText(const QByteArray &argument)
{
    return QString::fromLatin1(argument);
}

QByteArray argumentBytes(const QString &parserText)
{
    return parserText.toLatin1();
}

// What the user typed, as a person reads it.
QString shownArgument(const QString &parserText)
{
    return displayPath(argumentBytes(parserText));
}

// Whether the last argument is -j (alone or ending a cluster of short options) or --jobs.
bool endsInJobsOption(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return false;
    const QString &last = arguments.constLast();
    return last == u"--jobs"_s
           || (last.size() >= 2 && last[0] == u'-' && last[1] != u'-' && last.endsWith(u'j'));
}

// The number of encoders asked for with -j: 0 (the default) when empty, nothing when it is not
// a number from 0 to MostJobs. Only plain digits count: no sign, no blanks.
std::optional<int> jobsValue(const QString &text)
{
    if (text.isEmpty())
        return 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const int jobs = text.toInt(&ok);
    if (!ok || jobs > MostJobs)
        return std::nullopt;
    return jobs;
}

void printUsageError(const QString &message)
{
    printStatusLine(u"cantorel: "_s + message);
    printStatusLine(u"Try 'cantorel --help' for more information."_s);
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
    void count();
    void encode();
    void installInterruptHandlers();
    void interrupted();
    void runFinished(const RunSummary &summary);

    QList<QByteArray> m_rawArguments;
    bool m_encode = false;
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
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Encodes the wave files of a directory tree into MP3 files.\n\n"
        "Commands:\n"
        "  encode  encode the wave files under DIR\n"
        "  count   print the number of wave files that encode would hand to the encoder\n\n"
        "Options left out take their value from the stored setup, as the window loads it."_s);
    const QCommandLineOption recurse({u"r"_s, u"recurse"_s}, u"Include subdirectories."_s);
    const QCommandLineOption remove(
        {u"d"_s, u"delete"_s},
        u"Delete each wave file once its encoder succeeded and wrote its MP3 (encode only)."_s);
    const QCommandLineOption templateOption({u"t"_s, u"template"_s}, u"The encoder template."_s,
                                            u"TEXT"_s);
    const QCommandLineOption bitrate(
        {u"b"_s, u"bitrate"_s},
        u"The bitrate: one of "_s + bitrateEntriesByRate().join(u", "_s) + u'.', u"BPS"_s);
    const QCommandLineOption translate(u"translate"_s, u"Name MP3 files from the track list."_s);
    const QCommandLineOption noTranslate(u"no-translate"_s,
                                         u"Name MP3 files after their wave files."_s);
    const QCommandLineOption transFile(
        u"trans-file"_s, u"The track list's file name in each directory."_s, u"NAME"_s);
    const QCommandLineOption prefix(u"prefix"_s, u"The wave file name before the track number."_s,
                                    u"TEXT"_s);
    const QCommandLineOption suffix(u"suffix"_s, u"The wave file name after the track number."_s,
                                    u"TEXT"_s);
    const QCommandLineOption countOption(u"count"_s,
                                         u"Count first, so that progress shows the total."_s);
    const QCommandLineOption noCount(u"no-count"_s, u"Do not count first."_s);
    const QCommandLineOption dryRun(
        {u"n"_s, u"dry-run"_s},
        u"Print each encoder command line, shell-quoted; start and delete nothing."_s);
    const QCommandLineOption null(
        {u"0"_s, u"null"_s},
        u"End each command of the dry run with a NUL character instead of a newline."_s);
    const QCommandLineOption jobs(
        {u"j"_s, u"jobs"_s},
        u"How many encoders run at once, 1 to %1. 0 or no value: the stored setup's number, or one "
        "per processor when that is 0 too."_s.arg(MostJobs),
        u"N"_s);
    const QCommandLineOption update({u"u"_s, u"update"_s},
                                    u"Skip each wave file whose MP3 is there and up to date: a "
                                    "file no older than the wave and, where its header tells, "
                                    "as long. Such a wave is never deleted."_s);
    const QCommandLineOption noUpdate(u"no-update"_s, u"Encode every wave file again."_s);
    const QCommandLineOption outputDirectory(
        {u"o"_s, u"output-dir"_s},
        u"Put the MP3s below DIR, mirroring the tree, instead of beside the wave files; an "
        "empty DIR puts them beside the wave files."_s,
        u"DIR"_s);
    const QCommandLineOption verbose(
        {u"v"_s, u"verbose"_s},
        u"Print every status text, and each line of the encoders when several run at once."_s);
    parser.addOptions({recurse, remove, templateOption, bitrate, translate, noTranslate, transFile,
                       prefix, suffix, countOption, noCount, dryRun, null, jobs, update, noUpdate,
                       outputDirectory, verbose});
    const QCommandLineOption help = parser.addHelpOption();
    // Qt's own version option would also take -v, which is --verbose here.
    const QCommandLineOption version(u"version"_s, u"Displays version information."_s);
    parser.addOption(version);
    parser.addPositionalArgument(u"command"_s, u"encode or count"_s, u"encode|count"_s);
    parser.addPositionalArgument(u"DIR"_s, u"The directory to start in."_s);

    QStringList arguments;
    for (const QByteArray &argument : m_rawArguments)
        arguments.append(parserText(argument));
    bool parsed = parser.parse(arguments);
    // The parser knows no option whose value may be left out. A -j that ends the arguments is
    // handed an empty value, which means the default as 0 does; a parse that fails for another
    // reason fails the same way again.
    if (!parsed && endsInJobsOption(arguments)) {
        arguments.append(QString());
        parsed = parser.parse(arguments);
    }
    if (!parsed) {
        // The same arguments fail the same way decoded; decoded, the message names them as typed.
        QStringList decoded;
        for (const QString &argument : std::as_const(arguments))
            decoded.append(QString::fromUtf8(argumentBytes(argument)));
        parser.parse(decoded);
        printUsageError(parser.errorText());
        return ExitUsage;
    }
    if (parser.isSet(help)) {
        printLine(stdout, parser.helpText().trimmed());
        return ExitSuccess;
    }
    if (parser.isSet(version)) {
        // The Qt it runs on, not the one it was built with: a bug report needs the library
        // that was loaded.
        printLine(stdout, QCoreApplication::applicationName() + u' '
                              + QCoreApplication::applicationVersion() + u"\nQt "_s
                              + QString::fromLatin1(qVersion()));
        return ExitSuccess;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty() || (positional[0] != u"encode"_s && positional[0] != u"count"_s)) {
        printUsageError(positional.isEmpty()
                            ? u"no command given; use encode or count"_s
                            : u"unknown command: "_s + shownArgument(positional[0]));
        return ExitUsage;
    }
    m_encode = positional[0] == u"encode"_s;
    const std::optional<int> requestedJobs = jobsValue(parser.value(jobs));
    if (!requestedJobs) {
        printUsageError(u"invalid number of jobs %1; use 1 to %2, or 0 for the default"_s
                            .arg(shownArgument(parser.value(jobs)))
                            .arg(MostJobs));
        return ExitUsage;
    }
    if (positional.size() != 2) {
        printUsageError(positional.size() < 2 ? u"no directory given"_s
                                              : u"more than one directory given"_s);
        return ExitUsage;
    }
    if (!m_encode && parser.isSet(remove)) {
        printUsageError(u"--delete applies to encode only"_s);
        return ExitUsage;
    }
    if (parser.isSet(null) && !parser.isSet(dryRun)) {
        printUsageError(u"--null applies to --dry-run only"_s);
        return ExitUsage;
    }
    using OptionPair = std::pair<const QCommandLineOption *, const QCommandLineOption *>;
    for (const auto &[on, off] :
         {OptionPair(&translate, &noTranslate), OptionPair(&countOption, &noCount),
          OptionPair(&update, &noUpdate)}) {
        if (parser.isSet(*on) && parser.isSet(*off)) {
            printUsageError(u"--%1 and --%2 cannot be used together"_s.arg(
                on->names().constFirst(), off->names().constFirst()));
            return ExitUsage;
        }
    }
    if (parser.isSet(bitrate) && !bitrateEntries().contains(parser.value(bitrate))) {
        printUsageError(u"invalid bitrate %1; use one of %2"_s.arg(
            shownArgument(parser.value(bitrate)), bitrateEntriesByRate().join(u", "_s)));
        return ExitUsage;
    }

    m_options.directory = argumentBytes(positional[1]);
    if (!isDirectory(m_options.directory)) {
        printStatusLine(u"cantorel: not a directory: "_s + displayPath(m_options.directory));
        return ExitUsage;
    }

    const std::unique_ptr<QSettings> settings = SettingsStore::openUserSettings();
    const SettingsStore store(*settings);
    if (const QString failure = store.readFailureText(); !failure.isEmpty())
        printLine(stderr, failure);
    const StoredSetup setup = store.load();
    m_options.recurse = parser.isSet(recurse);
    m_options.deleteWaveFiles = parser.isSet(remove);
    // Each byte-valued option as given, else the stored text as UTF-8.
    const auto bytesOr = [&parser](const QCommandLineOption &option, const QString &stored) {
        return parser.isSet(option) ? argumentBytes(parser.value(option)) : stored.toUtf8();
    };
    m_options.commandTemplate = bytesOr(templateOption, setup.encoderString);
    m_options.bitrate =
        (parser.isSet(bitrate) ? parser.value(bitrate) : bitrateEntries().value(setup.bitRateIndex))
            .toUtf8();
    m_options.useTranslation = parser.isSet(translate)     ? true
                               : parser.isSet(noTranslate) ? false
                                                           : setup.useTranslationFile;
    m_options.translationFile = bytesOr(transFile, setup.translationFilename);
    m_options.prefix = bytesOr(prefix, setup.waveFilePrefix);
    m_options.suffix = bytesOr(suffix, setup.waveFileSuffix);
    m_options.countEnabled = parser.isSet(countOption) ? true
                             : parser.isSet(noCount)   ? false
                                                       : setup.countWaves;
    // The run would fail every file alike with such a template; better once, before the walk.
    if (m_encode) {
        const TemplateWords split = SplitCommandTemplate(m_options.commandTemplate);
        const QString problem = !split.ok()             ? split.error
                                : split.words.isEmpty() ? u"the encoder template is empty"_s
                                                        : QString();
        if (!problem.isEmpty()) {
            if (parser.isSet(templateOption)) {
                printUsageError(problem);
            } else {
                printStatusLine(u"cantorel: "_s + problem);
                printUsageError(u"the template is the stored setup's; give one with -t, or "
                                "correct it in the window's Setup frame"_s);
            }
            return ExitUsage;
        }
    }
    m_options.jobs = encoderSlots(*requestedJobs > 0 ? *requestedJobs : setup.jobs);
    m_options.dryRun = parser.isSet(dryRun);
    m_options.skipEncoded = parser.isSet(update)     ? true
                            : parser.isSet(noUpdate) ? false
                                                     : setup.skipEncoded;
    m_options.outputDirectory = bytesOr(outputDirectory, setup.outputDirectory);
    if (m_encode) {
        if (const QString problem = EncodingRun::setupProblem(m_options); !problem.isEmpty()) {
            printUsageError(problem);
            return ExitUsage;
        }
    }
    m_choices.nullEnded = parser.isSet(null);
    m_choices.verbose = parser.isSet(verbose);
    // A dry run's file texts are shown only with -v; not made at all, they cost nothing.
    m_options.fileTexts = m_choices.verbose || !m_options.dryRun;
    return std::nullopt;
}

void CommandLineJob::run()
{
    if (m_encode)
        encode();
    else
        count();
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

void CommandLineJob::encode()
{
    const bool commandsPiped = m_options.dryRun && ::isatty(STDOUT_FILENO) != 1;
    // A dry run whose commands fill the terminal needs no progress line under them, and one
    // encoder's own output, passed on, would tear it apart.
    m_choices.progressLine =
        TerminalProgress::available()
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
    m_run->start(m_options);
}

void CommandLineJob::runFinished(const RunSummary &summary)
{
    m_report->printEnd(summary);
    // A failure, or a full volume, outranks a stop: a script that sees 130 may take it that
    // everything up to the stop went well.
    int status = ExitSuccess;
    if (summary.anythingFailed())
        status = ExitFailures;
    else if (summary.stopped)
        status = ExitStopped;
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
            else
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
