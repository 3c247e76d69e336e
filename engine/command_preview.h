#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include "engine/command_template.h"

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

/// The title that the track list of `directory` (ending in "/") gives `waveName`, when `options`
/// use the list and it has one.
std::optional<QString> listTitleFor(const RunOptions &options, const QByteArray &directory,
                                    const QByteArray &waveName);

/// The number of tracks of the album in `directory` (ending in "/"), whose wave files are
/// `waveFiles`: the titles of its track list, when `options` use one and it has titles, else its
/// wave files whose names carry a track number; nothing when neither gives one.
std::optional<int> trackTotalFor(const RunOptions &options, const QByteArray &directory,
                                 const QList<QByteArray> &waveFiles);

/// The command that a run would start for the first wave file of its directory.
struct CommandPreview
{
    /// That wave file's name; empty when the directory holds none.
    QByteArray waveName;
    /// The command, shell-quoted, naming the final MP3; empty when there is none to show.
    QByteArray commandLine;
    /// Why there is no command for the wave file (a template that cannot be split, an MP3 name
    /// that cannot be had), else empty.
    QString failure;
};

/// The command that a run with `options` would start first, named as the run names it.
CommandPreview previewFirstCommand(const RunOptions &options);

/// What in `templateText` cannot work, one sentence each, the worst first: quotes that do not
/// close, unknown placeholders, no MP3 placeholder, a program that cannot be found on PATH.
QStringList templateProblems(const QByteArray &templateText);
