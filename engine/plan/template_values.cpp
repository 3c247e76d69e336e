#include "engine/plan/template_values.h"

#include <cmath>
#include <cstdlib>

#include "engine/fs/native_path.h"
#include "engine/naming/mp3_names.h"
#include "engine/naming/track_list.h"
#include "engine/plan/run_options.h"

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

Mp3Tags mp3TagsFrom(const TemplateValues &values, std::optional<int> trackTotal)
{
    Mp3Tags tags;
    tags.title = QString::fromUtf8(values.title);
    tags.track = values.trackNumber.toInt();
    if (tags.track > 0 && trackTotal && *trackTotal >= tags.track)
        tags.trackTotal = *trackTotal;
    tags.album = QString::fromUtf8(values.album);
    return tags;
}
