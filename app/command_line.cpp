#include "app/command_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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
#include "engine/encoder_presets.h"
#include "engine/encoding_run.h"
#include "engine/native_path.h"
#include "engine/output_tree.h"
#include "engine/run_events.h"
#include "engine/run_setup.h"
#include "engine/tree_walk.h"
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

// `path` as seen from anywhere: a line that another host runs starts in another directory.
QByteArray absolutePath(QByteArray path)
{
    if (path.startsWith('/'))
        return path;
    while (path.startsWith("./"))
        path.remove(0, 2);
    if (path == ".")
        path.clear();
    QByteArray here(4096, '\0');
    while (::getcwd(here.data(), std::size_t(here.size())) == nullptr) {
        if (errno != ERANGE)
            return path;
        here.resize(here.size() * 2);
    }
    here.truncate(qsizetype(std::strlen(here.constData())));
    if (!here.endsWith('/'))
        here += '/';
    return here + path;
}

// The words that begin each line a dry run hands out as a job: `command` with every choice of
// the run spelled out, so that no host's own stored setup changes what the line does, and with
// --update, so that the same pipeline run again does only what is left.
QList<QByteArray> jobLineWords(const RunOptions &run, const QByteArray &command)
{
    QList<QByteArray> words{"cantorel",
                            command,
                            "--template=" + run.commandTemplate,
                            "--bitrate=" + run.bitrate,
                            run.writeTags ? "--tags" : "--no-tags",
                            run.useTranslation ? "--translate" : "--no-translate",
                            "--trans-file=" + run.translationFile,
                            "--prefix=" + run.prefix,
                            "--suffix=" + run.suffix,
                            "--update"};
    if (run.deleteWaveFiles)
        words.append("--delete");
    // One file alone cannot be measured as part of its album: a job writes its track's values,
    // and a directory's line its album's too.
    const ReplayGainMode replayGain = command == "job" && run.replayGain == ReplayGainMode::Album
                                          ? ReplayGainMode::Track
                                          : run.replayGain;
    words.append("--replaygain=" + replayGainModeName(replayGain).toUtf8());
    return words;
}

// A track total from --track-total: 0 (none) to 99, plain digits.
std::optional<int> trackTotalValue(const QString &text)
{
    bool ok = !text.isEmpty();
    for (const QChar c : text)
        ok = ok && c >= u'0' && c <= u'9';
    const int total = ok ? text.toInt(&ok) : -1;
    if (!ok || total > 99)
        return std::nullopt;
    return total;
}

void printUsageError(const QString &message)
{
    printStatusLine(u"cantorel: "_s + message);
    printStatusLine(u"Try 'cantorel --help' for more information."_s);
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

// The command line's options, each once, for the parser and for reading what was given.
struct Options
{
    QCommandLineOption recurse{{u"r"_s, u"recurse"_s}, u"Include subdirectories."_s};
    QCommandLineOption remove{
        {u"d"_s, u"delete"_s},
        u"Delete each wave file once its encoder succeeded and wrote its MP3 (encode only)."_s};
    QCommandLineOption templateOption{
        {u"t"_s, u"template"_s}, u"The encoder template."_s, u"TEXT"_s};
    QCommandLineOption preset{u"preset"_s,
                              u"The encoder template of a preset; 'cantorel presets' lists them."_s,
                              u"NAME"_s};
    QCommandLineOption tags{u"tags"_s,
                            u"Write each MP3's title, track and album tags, whatever the encoder "
                            "writes."_s};
    QCommandLineOption noTags{u"no-tags"_s, u"Leave the tags to the encoder."_s};
    QCommandLineOption bitrate{{u"b"_s, u"bitrate"_s},
                               u"The bitrate: one of "_s + bitrateEntriesByRate().join(u", "_s)
                                   + u'.',
                               u"BPS"_s};
    QCommandLineOption translate{u"translate"_s, u"Name MP3 files from the track list."_s};
    QCommandLineOption noTranslate{u"no-translate"_s, u"Name MP3 files after their wave files."_s};
    QCommandLineOption transFile{u"trans-file"_s,
                                 u"The track list's file name in each directory."_s, u"NAME"_s};
    QCommandLineOption prefix{u"prefix"_s, u"The wave file name before the track number."_s,
                              u"TEXT"_s};
    QCommandLineOption suffix{u"suffix"_s, u"The wave file name after the track number."_s,
                              u"TEXT"_s};
    QCommandLineOption count{
        u"count"_s,
        u"Count the files beside the run: progress shows the total once the count is in, and "
        "with several encoders the longest files start first."_s};
    QCommandLineOption noCount{u"no-count"_s, u"Do not count the files."_s};
    QCommandLineOption dryRun{
        {u"n"_s, u"dry-run"_s},
        u"Print each encoder command line, shell-quoted; start and delete nothing."_s};
    QCommandLineOption null{
        {u"0"_s, u"null"_s},
        u"End each command of the dry run with a NUL character instead of a newline."_s};
    QCommandLineOption jobs{
        {u"j"_s, u"jobs"_s},
        u"How many encoders run at once, 1 to %1. 0 or no value: the stored setup's number, or one "
        "per processor when that is 0 too."_s.arg(MostJobs),
        u"N"_s};
    QCommandLineOption update{{u"u"_s, u"update"_s},
                              u"Skip each wave file whose MP3 is there and up to date: a "
                              "file no older than the wave and, where its header tells, "
                              "as long. Such a wave is never deleted."_s};
    QCommandLineOption noUpdate{u"no-update"_s, u"Encode every wave file again."_s};
    QCommandLineOption outputDirectory{
        {u"o"_s, u"output-dir"_s},
        u"Put the MP3s below DIR, mirroring the tree, instead of beside the wave files; an "
        "empty DIR puts them beside the wave files."_s,
        u"DIR"_s};
    QCommandLineOption replayGain{
        u"replaygain"_s,
        u"Write ReplayGain 2.0 frames, measured from the wave files: off, track (each MP3 its own) "
        "or album (each MP3 its own and its directory's as an album)."_s,
        u"MODE"_s};
    QCommandLineOption verbose{
        {u"v"_s, u"verbose"_s},
        u"Print every status text, and each line of the encoders when several run at once."_s};
    QCommandLineOption asJobs{
        u"as-jobs"_s,
        u"With --dry-run: print a 'cantorel job' line for each wave file in place of its encoder's "
        "command, with absolute paths, so that wherever it runs the file's whole job is done."_s};
    QCommandLineOption asDirectoryJobs{
        u"as-directory-jobs"_s,
        u"With --dry-run: print a 'cantorel encode' line for each directory that holds wave "
        "files, of that directory alone, so that an album stays on one host."_s};
    QCommandLineOption trackTotal{
        u"track-total"_s,
        u"For job: the track total its tags carry, 0 for none, as the line that hands out the job "
        "decided it for the wave's directory."_s,
        u"N"_s};
    // Qt's own version option would also take -v, which is --verbose here.
    QCommandLineOption version{u"version"_s, u"Displays version information."_s};

    // A value given on the command line or, left out, the stored one.
    static bool choice(const QCommandLineParser &parser, const QCommandLineOption &on,
                       const QCommandLineOption &off, bool stored)
    {
        return parser.isSet(on) ? true : parser.isSet(off) ? false : stored;
    }
};

void describe(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(
        u"Encodes the wave files of a directory tree into MP3 files.\n\n"
        "Commands:\n"
        "  encode  encode the wave files under DIR\n"
        "  count   print the number of wave files that encode would hand to the encoder\n"
        "  presets list the encoder presets, and whether their programs are installed\n"
        "  job     encode the wave file WAVE into the MP3 file MP3 as a run would: through a\n"
        "          hidden temporary, proven, renamed, its wave deleted with -d\n\n"
        "Options left out take their value from the stored setup, as the window loads it."_s);
    parser.addOptions(
        {options.recurse,     options.remove,    options.templateOption, options.preset,
         options.bitrate,     options.tags,      options.noTags,         options.translate,
         options.noTranslate, options.transFile, options.prefix,         options.suffix,
         options.count,       options.noCount,   options.dryRun,         options.null,
         options.jobs,        options.update,    options.noUpdate,       options.outputDirectory,
         options.replayGain,  options.verbose,   options.asJobs,         options.asDirectoryJobs,
         options.trackTotal});
    parser.addHelpOption();
    parser.addOption(options.version);
    parser.addPositionalArgument(u"command"_s, u"encode, count, presets or job"_s,
                                 u"encode|count|presets|job"_s);
    parser.addPositionalArgument(u"DIR"_s, u"The directory to start in (job: WAVE MP3)."_s);
}

// Parses `rawArguments` into `parser`; false, with the error said, when they cannot be read.
bool parseArguments(QCommandLineParser &parser, const QList<QByteArray> &rawArguments)
{
    QStringList arguments;
    for (const QByteArray &argument : rawArguments)
        arguments.append(parserText(argument));
    bool parsed = parser.parse(arguments);
    // The parser knows no option whose value may be left out. A -j that ends the arguments is
    // handed an empty value, which means the default as 0 does; a parse that fails for another
    // reason fails the same way again.
    if (!parsed && endsInJobsOption(arguments)) {
        arguments.append(QString());
        parsed = parser.parse(arguments);
    }
    if (parsed)
        return true;
    // The same arguments fail the same way decoded; decoded, the message names them as typed.
    QStringList decoded;
    for (const QString &argument : std::as_const(arguments))
        decoded.append(QString::fromUtf8(argumentBytes(argument)));
    parser.parse(decoded);
    printUsageError(parser.errorText());
    return false;
}

// What is wrong with the arguments as given, before anything is read from the disk, or empty.
QString usageProblem(const QCommandLineParser &parser, const Options &options)
{
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return u"no command given; use encode, count, presets or job"_s;
    const bool job = positional[0] == u"job"_s;
    if (positional[0] != u"encode"_s && positional[0] != u"count"_s && positional[0] != u"presets"_s
        && !job)
        return u"unknown command: "_s + shownArgument(positional[0]);
    if (positional[0] == u"presets"_s)
        return positional.size() > 1 ? u"presets takes no directory"_s : QString();
    if (!jobsValue(parser.value(options.jobs)))
        return u"invalid number of jobs %1; use 1 to %2, or 0 for the default"_s
            .arg(shownArgument(parser.value(options.jobs)))
            .arg(MostJobs);
    if (job) {
        if (positional.size() != 3)
            return positional.size() < 3 ? u"job needs a wave file and the path of its MP3"_s
                                         : u"job takes one wave file and one MP3 path"_s;
        // A job's file is named beforehand; what chooses files or shapes a whole run has no
        // place in it.
        for (const QCommandLineOption *option :
             {&options.recurse, &options.dryRun, &options.null, &options.jobs, &options.count,
              &options.noCount, &options.outputDirectory, &options.asJobs,
              &options.asDirectoryJobs}) {
            if (parser.isSet(*option))
                return u"--%1 does not apply to job"_s.arg(option->names().constLast());
        }
        if (argumentBytes(positional[1]) == argumentBytes(positional[2]))
            return u"the MP3 path names the wave file itself"_s;
        if (positional[2].endsWith(u'/'))
            return u"the MP3 path names a directory, not a file"_s;
        if (parser.isSet(options.trackTotal) && !trackTotalValue(parser.value(options.trackTotal)))
            return u"invalid track total %1; use 0 to 99"_s.arg(
                shownArgument(parser.value(options.trackTotal)));
    } else if (positional.size() != 2) {
        return positional.size() < 2 ? u"no directory given"_s : u"more than one directory given"_s;
    } else if (parser.isSet(options.trackTotal)) {
        return u"--track-total applies to job only"_s;
    }
    for (const QCommandLineOption *option : {&options.asJobs, &options.asDirectoryJobs}) {
        if (parser.isSet(*option)
            && (positional[0] != u"encode"_s || !parser.isSet(options.dryRun)))
            return u"--%1 applies to encode --dry-run only"_s.arg(option->names().constFirst());
    }
    if (positional[0] == u"count"_s && parser.isSet(options.remove))
        return u"--delete applies to encode only"_s;
    if (parser.isSet(options.null) && !parser.isSet(options.dryRun))
        return u"--null applies to --dry-run only"_s;
    for (const auto &[on, off] :
         {std::pair(&options.translate, &options.noTranslate),
          std::pair(&options.count, &options.noCount), std::pair(&options.tags, &options.noTags),
          std::pair(&options.preset, &options.templateOption),
          std::pair(&options.update, &options.noUpdate),
          std::pair(&options.asJobs, &options.asDirectoryJobs)}) {
        if (parser.isSet(*on) && parser.isSet(*off))
            return u"--%1 and --%2 cannot be used together"_s.arg(on->names().constLast(),
                                                                  off->names().constLast());
    }
    if (parser.isSet(options.preset) && !findEncoderPreset(parser.value(options.preset))) {
        QStringList names;
        for (const EncoderPreset &preset : encoderPresets())
            names.append(preset.name);
        return u"unknown preset %1; use one of %2"_s.arg(
            shownArgument(parser.value(options.preset)), names.join(u", "_s));
    }
    if (parser.isSet(options.replayGain) && !replayGainModeNamed(parser.value(options.replayGain)))
        return u"invalid ReplayGain mode %1; use off, track or album"_s.arg(
            shownArgument(parser.value(options.replayGain)));
    if (parser.isSet(options.bitrate) && !bitrateEntries().contains(parser.value(options.bitrate)))
        return u"invalid bitrate %1; use one of %2"_s.arg(
            shownArgument(parser.value(options.bitrate)), bitrateEntriesByRate().join(u", "_s));
    return {};
}

// The stored setup's run of `directory`, with what the command line gives in its place.
RunOptions runOptionsFrom(const QCommandLineParser &parser, const Options &options,
                          const QByteArray &directory, const StoredSetup &setup)
{
    RunOptions run = runOptionsFor(directory, setup);
    // Each byte-valued option as given, so that a name need not be UTF-8.
    const auto bytesOr = [&parser](const QCommandLineOption &option, const QByteArray &stored) {
        return parser.isSet(option) ? argumentBytes(parser.value(option)) : stored;
    };
    run.recurse = parser.isSet(options.recurse);
    run.deleteWaveFiles = parser.isSet(options.remove);
    if (parser.isSet(options.preset))
        run.commandTemplate =
            findEncoderPreset(parser.value(options.preset))->templateText.toUtf8();
    run.commandTemplate = bytesOr(options.templateOption, run.commandTemplate);
    run.writeTags = Options::choice(parser, options.tags, options.noTags, run.writeTags);
    run.bitrate = bytesOr(options.bitrate, run.bitrate);
    run.useTranslation =
        Options::choice(parser, options.translate, options.noTranslate, run.useTranslation);
    run.translationFile = bytesOr(options.transFile, run.translationFile);
    run.prefix = bytesOr(options.prefix, run.prefix);
    run.suffix = bytesOr(options.suffix, run.suffix);
    run.countEnabled = Options::choice(parser, options.count, options.noCount, run.countEnabled);
    if (const int jobs = jobsValue(parser.value(options.jobs)).value_or(0); jobs > 0)
        run.jobs = encoderSlots(jobs);
    run.dryRun = parser.isSet(options.dryRun);
    run.skipEncoded = Options::choice(parser, options.update, options.noUpdate, run.skipEncoded);
    run.outputDirectory = bytesOr(options.outputDirectory, run.outputDirectory);
    if (parser.isSet(options.replayGain))
        run.replayGain =
            replayGainModeNamed(parser.value(options.replayGain)).value_or(run.replayGain);
    if (parser.isSet(options.trackTotal))
        run.trackTotal = trackTotalValue(parser.value(options.trackTotal));
    return run;
}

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
    if (const QString problem = runProblem(m_options); !problem.isEmpty()) {
        printUsageError(problem);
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
    const ShellQuoting quoting = m_choices.nullEnded ? ShellQuoting::Posix : ShellQuoting::OneLine;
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
        appendShellCommandLine(line, words, quoting);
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
    if (summary.anythingFailed())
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
