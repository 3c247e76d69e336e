#pragma once

#include <QByteArray>
#include <QString>

struct RunOptions;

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
