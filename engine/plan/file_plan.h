#pragma once

#include "engine/fs/file_identity.h"

#include <QByteArray>
#include <QString>

#include <optional>

class DirectoryNames;
struct RunOptions;

/// What a run does with one wave file, decided from the wave and its directory's state.
struct FilePlan
{
    enum class Step {
        /// No MP3 name can be had for it: `failure` says why.
        Fail,
        /// Its MP3 is there and up to date: left out.
        Skip,
        /// Its command is shown instead of run.
        DryRun,
        /// Its encoder starts.
        Start,
    };

    Step step = Step::Fail;
    /// The MP3's name in its directory, claimed.
    QByteArray mp3Name;
    QString failure;
    /// The wave as it was when the skip rule looked at it, for the job to keep; nothing when the
    /// rule did not look.
    std::optional<FileIdentity> wave;
};

/// Names the MP3 of `waveName` in `directory` (its MP3s in `mp3Directory`, the names handed out
/// there in `names`, which the claim adds to) from `listTitle` or the wave's own name, and
/// decides what the run does with it.
FilePlan planFile(const RunOptions &options, DirectoryNames &names, const QByteArray &directory,
                  const QByteArray &mp3Directory, const QByteArray &waveName,
                  const std::optional<QString> &listTitle);
