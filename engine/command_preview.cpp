#include "engine/command_preview.h"

#include <cstdlib>

#include <algorithm>
#include <cmath>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "engine/command_template.h"
#include "engine/directory_listing.h"
#include "engine/directory_names.h"
#include "engine/mp3_name_lookup.h"
#include "engine/native_path.h"
#include "engine/output_tree.h"
#include "engine/run_options.h"
#include "engine/tree_walk.h"

using namespace Qt::StringLiterals;

namespace {

// The last part of a directory's path: the album, in the usual Artist/Album/track layout. A path
// that ends in "." or ".." ("cantorel encode ." in the album's own directory, the commonest way to
// run it) names the directory it leads to.
QByteArray lastPathPart(const QByteArray &directory)
{
    const QByteArray path = withoutTrailingSlash(directory);
    QByteArray part = path == "/" ? QByteArray() : path.mid(path.lastIndexOf('/') + 1);
    if (part != "." && part != "..")
        return part;
    // Asked for every file of the directory: the answer is kept for the next.
    thread_local QByteArray resolvedFrom;
    thread_local QByteArray resolved;
    if (resolvedFrom != directory) {
        char *real = ::realpath(path.constData(), nullptr);
        const QByteArray whole = real ? QByteArray(real) : QByteArray();
        std::free(real);
        resolved =
            whole.isEmpty() || whole == "/" ? QByteArray() : whole.mid(whole.lastIndexOf('/') + 1);
        resolvedFrom = directory;
    }
    return resolved;
}

// A value that stays from file to file (the directory's, the run's) is kept rather than taken
// again: taking it would count its references up and down, atomically, which for a dry run
// costs more than making the rest of its line.
void keepOrTake(QByteArray &value, const QByteArray &from)
{
    if (!value.isSharedWith(from))
        value = from;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

QString programProblem(const QByteArray &program)
{
    // A program named through a placeholder is only known per file.
    if (program.contains('%'))
        return {};
    const QString name = QFile::decodeName(program);
    if (program.contains('/')) {
        const QFileInfo file(name);
        if (file.isFile() && file.isExecutable())
            return {};
        return u"The program %1 cannot be run."_s.arg(name);
    }
    if (!QStandardPaths::findExecutable(name).isEmpty())
        return {};
    return u"The program %1 is not on PATH."_s.arg(name);
}

} // namespace

TemplateTags templateTags(const QByteArray &templateText)
{
    return {templateText.contains("%t"), templateText.contains("%n"), templateText.contains("%a")};
}

void setWaveTemplateValues(TemplateValues &values, const RunOptions &options,
                           const TemplateTags &tags, const QByteArray &directory,
                           const QByteArray &waveName, const QByteArray &mp3Directory,
                           const QByteArray &mp3Name, const std::optional<QString> &listTitle)
{
    keepOrTake(values.directory, directory);
    keepOrTake(values.waveName, waveName);
    keepOrTake(values.mp3Directory, mp3Directory);
    keepOrTake(values.mp3Name, mp3Name);
    keepOrTake(values.bitrate, options.bitrate);
    // Each of the rest is set or emptied for every file: none may stay from the one before.
    values.title = !tags.title ? QByteArray()
                   : listTitle ? listTitle->toUtf8()
                               : waveBaseName(waveName).toByteArray();
    // Reading the number costs more than the rest together; most templates have no use for it.
    std::optional<double> number;
    if (tags.number)
        number = TrackNumber(waveName, options.prefix, options.suffix);
    values.trackNumber = number ? QByteArray::number(qint64(std::floor(*number))) : QByteArray();
    values.album = tags.album ? lastPathPart(directory) : QByteArray();
}

TemplateValues waveTemplateValues(const RunOptions &options, const TemplateTags &tags,
                                  const QByteArray &directory, const QByteArray &waveName,
                                  const QByteArray &mp3Directory, const QByteArray &mp3Name,
                                  const std::optional<QString> &listTitle)
{
    TemplateValues values;
    setWaveTemplateValues(values, options, tags, directory, waveName, mp3Directory, mp3Name,
                          listTitle);
    return values;
}

std::optional<QString> listTitleFor(const RunOptions &options, const QByteArray &directory,
                                    const QByteArray &waveName)
{
    if (!options.useTranslation)
        return std::nullopt;
    return LookupTrackTitle(directory, options.translationFile, waveName, options.prefix,
                            options.suffix);
}

std::optional<int> trackTotalFor(const RunOptions &options, const QByteArray &directory,
                                 const QList<QByteArray> &waveFiles)
{
    if (options.useTranslation) {
        if (const auto titles = TrackListTitleCount(directory + options.translationFile))
            return titles;
    }
    const auto numbered =
        std::count_if(waveFiles.cbegin(), waveFiles.cend(), [&](const auto &name) {
            return TrackNumber(name, options.prefix, options.suffix).has_value();
        });
    return numbered > 0 ? std::optional(int(numbered)) : std::nullopt;
}

CommandPreview previewFirstCommand(const RunOptions &options)
{
    CommandPreview preview;
    const QByteArray directory = directoryPath(options.directory);
    // The first file of the run's walk: the open directory's own, in listing order.
    std::optional<TreeWalk::Directory> first = TreeWalk(directory, false).next();
    if (!first || first->listing.waveFiles.isEmpty())
        return preview;
    const DirectoryListing &listing = first->listing;
    preview.waveName = listing.waveFiles.first();
    const TemplateWords words = SplitCommandTemplate(options.commandTemplate);
    if (!words.ok()) {
        preview.failure = words.error;
        return preview;
    }
    const std::optional<QString> listTitle = listTitleFor(options, directory, preview.waveName);
    const QByteArray mp3Directory = mp3DirectoryFor(directory, options.outputDirectory, directory);
    DirectoryNames names(mp3Directory, listing.waveFiles);
    const DirectoryNames::Decision name = names.claim(preview.waveName, listTitle);
    if (!name.ok()) {
        preview.failure = name.failure;
        return preview;
    }
    // Named as a dry run names it: the MP3 itself, not the temporary a run writes first.
    preview.commandLine = shellCommandLine(ExpandTemplateWords(
        words, waveTemplateValues(options, templateTags(options.commandTemplate), directory,
                                  preview.waveName, mp3Directory, name.mp3Name, listTitle)));
    return preview;
}

QStringList templateProblems(const QByteArray &templateText)
{
    QStringList problems;
    const TemplateWords words = SplitCommandTemplate(templateText);
    if (!words.ok())
        problems.append(words.error);

    // Scanned as the expansion scans, so that "%%m" counts as the MP3 it expands to.
    bool namesMp3 = false;
    QByteArray unknown;
    for (qsizetype i = 0; i + 1 < templateText.size(); ++i) {
        if (templateText[i] != '%')
            continue;
        const char next = templateText[i + 1];
        if (TemplatePlaceholders.contains(next)) {
            namesMp3 = namesMp3 || next == 'm' || next == 'M';
            ++i;
        } else if (isLetter(next) && !unknown.contains(next)) {
            unknown += next;
        }
    }
    for (const char letter : std::as_const(unknown))
        problems.append(u"%%1 is no placeholder; it stays as it is."_s.arg(QLatin1Char(letter)));
    if (!namesMp3)
        problems.append(u"No %m or %M: Cantorel would never find the MP3."_s);

    if (words.ok() && words.words.isEmpty())
        problems.append(words.cannotRunReason());
    else if (words.ok())
        if (const QString problem = programProblem(words.words.first()); !problem.isEmpty())
            problems.append(problem);
    return problems;
}
