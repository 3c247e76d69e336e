#include "engine/plan/run_setup.h"

#include <sys/stat.h>

#include "engine/command/command_template.h"
#include "engine/fs/native_path.h"
#include "engine/plan/output_tree.h"
#include "process/processors.h"
#include "settings/settings_store.h"

using namespace Qt::StringLiterals;

namespace {

bool sameFile(const struct stat &one, const struct stat &other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The directory part of `path`, ending in "/"; "." for a bare name.
QByteArray directoryPart(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : path.left(slash + 1);
}

// Whether the MP3 path of a job leads to its wave, however the two are spelt: through dots, a
// linked directory, a hard or a symbolic link. Renamed over that name, the MP3 would take the
// recording's place, and with -d the proof would then delete what is left of it.
bool mp3PathIsTheWave(const RunOptions::SingleWave &single)
{
    struct stat wave;
    struct stat mp3;
    if (::stat(single.wavePath.constData(), &wave) == 0
        && ::stat(single.mp3Path.constData(), &mp3) == 0 && sameFile(wave, mp3))
        return true;
    // The rename replaces the entry itself: one directory and one name are the wave's entry, even
    // where the wave cannot be looked at through it.
    const QByteArray waveName = single.wavePath.mid(single.wavePath.lastIndexOf('/') + 1);
    const QByteArray mp3Name = single.mp3Path.mid(single.mp3Path.lastIndexOf('/') + 1);
    struct stat waveDirectory;
    struct stat mp3Directory;
    return waveName == mp3Name
           && ::stat(directoryPart(single.wavePath).constData(), &waveDirectory) == 0
           && ::stat(directoryPart(single.mp3Path).constData(), &mp3Directory) == 0
           && sameFile(waveDirectory, mp3Directory);
}

} // namespace

RunOptions runOptionsFor(const QByteArray &directory, const StoredSetup &setup)
{
    RunOptions options;
    options.directory = directory;
    options.commandTemplate = setup.encoderString.toUtf8();
    options.albumCommand = setup.albumCommand.toUtf8();
    options.bitrate = bitrateEntries().value(setup.bitRateIndex).toUtf8();
    options.writeTags = setup.writeTags;
    options.useTranslation = setup.useTranslationFile;
    options.translationFile = nativePath(setup.translationFilename);
    options.prefix = setup.waveFilePrefix.toUtf8();
    options.suffix = setup.waveFileSuffix.toUtf8();
    options.countEnabled = setup.countWaves;
    options.jobs = encoderSlots(setup.jobs);
    options.outputDirectory = nativePath(setup.outputDirectory);
    options.skipEncoded = setup.skipEncoded;
    options.replayGain = replayGainModeNamed(setup.replayGain).value_or(ReplayGainMode::Album);
    return options;
}

QString runProblem(const RunOptions &options)
{
    if (const QString problem = SplitCommandTemplate(options.commandTemplate).cannotRunReason();
        !problem.isEmpty())
        return problem;
    if (options.singleWave && mp3PathIsTheWave(*options.singleWave))
        return u"the MP3 path names the wave file itself"_s;
    // A job is one file, whose directory's album command is its run's or nobody's.
    if (!options.singleWave) {
        const TemplateWords albumCommand =
            SplitCommandTemplate(options.albumCommand, u"album command");
        if (!albumCommand.ok())
            return albumCommand.error;
        if (const QString problem = albumCommandProblem(albumCommand); !problem.isEmpty())
            return problem;
    }
    return outputTreeProblem(options.directory, options.outputDirectory, !options.dryRun);
}
