#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "engine/command/command_template.h"
#include "engine/media/mp3_tags.h"

struct RunOptions;

/// Which tags a template asks for, found once for a run so that no file has to search it again.
struct TemplateTags
{
    bool title = false;
    bool number = false;
    bool album = false;
};

/// The tags that `templateText` holds placeholders for (%t, %n, %a).
TemplateTags templateTags(const QByteArray &templateText);

/// What a run gives the placeholders for one wave file of `directory` (ending in "/") whose MP3
/// goes to `mp3Directory` under the claimed `mp3Name`: the track list's title, else the wave's
/// name without its extension; the track number read from the wave name; the directory's name as
/// the album.
TemplateValues waveTemplateValues(const RunOptions &options, const TemplateTags &tags,
                                  const QByteArray &directory, const QByteArray &waveName,
                                  const QByteArray &mp3Directory, const QByteArray &mp3Name,
                                  const std::optional<QString> &listTitle);
/// The same into `values`, reused from file to file: each field is set anew, but a value that is
/// already the one it holds (the directory's, the run's) is kept as it is.
void setWaveTemplateValues(TemplateValues &values, const RunOptions &options,
                           const TemplateTags &tags, const QByteArray &directory,
                           const QByteArray &waveName, const QByteArray &mp3Directory,
                           const QByteArray &mp3Name, const std::optional<QString> &listTitle);

/// The tags of one file from the values its template placeholders get (%t, %n, %a), so that the
/// tags and a template that passes them on say the same.
Mp3Tags mp3TagsFrom(const TemplateValues &values, std::optional<int> trackTotal);
