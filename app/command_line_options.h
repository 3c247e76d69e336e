#pragma once

// What the command line's arguments say: its options, each once, the checks of what was given,
// and the run they ask for. The command line's job (app/command_line.cpp) acts on it.

#include <QByteArray>
#include <QByteArrayView>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

#include "engine/plan/run_options.h"
#include "settings/settings_store.h"

namespace CommandLineArguments {

using namespace Qt::StringLiterals;

// Whether `word` names one of the commands: encode, count, presets or job.
bool isCommandWord(QByteArrayView word);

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
    QCommandLineOption albumCommand{
        u"album-command"_s,
        u"Run TEMPLATE once for each directory whose MP3s the run wrote, after its last file and "
        "its album gain, with %F for its MP3s (each one argument), %p, %o and %a as for the "
        "encoder; an empty TEMPLATE runs none."_s,
        u"TEMPLATE"_s};
    QCommandLineOption noAlbumCommand{u"no-album-command"_s,
                                      u"Run no album command, not even a stored one."_s};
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

/// Puts the description, the options and the commands into `parser`.
void describe(QCommandLineParser &parser, const Options &options);
/// Parses `rawArguments` (argv as bytes) into `parser`; false, with the error said, when they
/// cannot be read.
bool parseArguments(QCommandLineParser &parser, const QList<QByteArray> &rawArguments);
/// What is wrong with the arguments as given, before anything is read from the disk, or empty.
QString usageProblem(const QCommandLineParser &parser, const Options &options);
/// The stored setup's run of `directory`, with what the command line gives in its place.
RunOptions runOptionsFrom(const QCommandLineParser &parser, const Options &options,
                          const QByteArray &directory, const StoredSetup &setup);

/// An argument as the parser holds it, as the bytes it was given as.
QByteArray argumentBytes(const QString &parserText);
/// `path` as seen from anywhere: a line that another host runs starts in another directory.
QByteArray absolutePath(QByteArray path);
/// The words that begin each line a dry run hands out as a job: `command` with every choice of
/// the run spelled out.
QList<QByteArray> jobLineWords(const RunOptions &run, const QByteArray &command);
/// Says `message` as a usage error, with the hint to --help.
void printUsageError(const QString &message);

} // namespace CommandLineArguments
