#include "app/command_line_options.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <unistd.h>

#include <QStringList>

#include "app/status_text.h"
#include "engine/command/encoder_presets.h"
#include "engine/fs/native_path.h"
#include "engine/media/replaygain_mode.h"
#include "engine/plan/run_setup.h"
#include "process/processors.h"

namespace CommandLineArguments {

QByteArray argumentBytes(const QString &parserText)
{
    return parserText.toLatin1();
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
    // A job is one file: its directory's album command is the run's that hands out the lines.
    if (command != "job") {
        if (run.albumCommand.trimmed().isEmpty())
            words.append("--no-album-command");
        else
            words.append("--album-command=" + run.albumCommand);
    }
    // One file alone cannot be measured as part of its album: a job writes its track's values,
    // and a directory's line its album's too.
    const ReplayGainMode replayGain = command == "job" && run.replayGain == ReplayGainMode::Album
                                          ? ReplayGainMode::Track
                                          : run.replayGain;
    words.append("--replaygain=" + replayGainModeName(replayGain).toUtf8());
    return words;
}

void printUsageError(const QString &message)
{
    printStatusLine(u"cantorel: "_s + message);
    printStatusLine(u"Try 'cantorel --help' for more information."_s);
}

namespace {

// The parser is handed each argument as Latin-1, which maps every byte to one character and back:
// a value comes out as exactly the bytes it went in as, UTF-8 or not, and the option names, being
// ASCII, read the same as in UTF-8.
QString parserText(const QByteArray &argument)
{
    return QString::fromLatin1(argument);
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

// A number of plain digits (no sign, no blanks) from 0 to `most`, or nothing.
std::optional<int> digitsValue(const QString &text, int most)
{
    if (text.isEmpty()
        || !std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value > most)
        return std::nullopt;
    return value;
}

// The number of encoders asked for with -j: 0 (the default) when empty, nothing when it is not
// a number from 0 to MostJobs. Only plain digits count: no sign, no blanks.
std::optional<int> jobsValue(const QString &text)
{
    return text.isEmpty() ? std::optional(0) : digitsValue(text, MostJobs);
}

// A track total from --track-total: 0 (none) to 99, plain digits.
std::optional<int> trackTotalValue(const QString &text)
{
    return digitsValue(text, 99);
}

} // namespace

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
    parser.addOptions({options.recurse,        options.remove,
                       options.templateOption, options.preset,
                       options.albumCommand,   options.noAlbumCommand,
                       options.bitrate,        options.tags,
                       options.noTags,         options.translate,
                       options.noTranslate,    options.transFile,
                       options.prefix,         options.suffix,
                       options.count,          options.noCount,
                       options.dryRun,         options.null,
                       options.jobs,           options.update,
                       options.noUpdate,       options.outputDirectory,
                       options.replayGain,     options.verbose,
                       options.asJobs,         options.asDirectoryJobs,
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

bool isCommandWord(QByteArrayView word)
{
    return word == "encode" || word == "count" || word == "presets" || word == "job";
}

// What is wrong with the arguments as given, before anything is read from the disk, or empty.
QString usageProblem(const QCommandLineParser &parser, const Options &options)
{
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return u"no command given; use encode, count, presets or job"_s;
    const bool job = positional[0] == u"job"_s;
    if (!isCommandWord(positional[0].toUtf8()))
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
              &options.noCount, &options.outputDirectory, &options.asJobs, &options.asDirectoryJobs,
              &options.albumCommand, &options.noAlbumCommand}) {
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
          std::pair(&options.asJobs, &options.asDirectoryJobs),
          std::pair(&options.albumCommand, &options.noAlbumCommand)}) {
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
    run.albumCommand = parser.isSet(options.noAlbumCommand)
                           ? QByteArray()
                           : bytesOr(options.albumCommand, run.albumCommand);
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

} // namespace CommandLineArguments
