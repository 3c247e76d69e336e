/*
 * Turns a stored setup into the options of a run, and checks such options before the run begins.
 * runOptionsFor only converts and reports nothing; runProblem makes the checks and returns the
 * first problem it meets.
 */
#include "engine/run_setup.h"

#include "engine/command_template.h"
#include "engine/native_path.h"
#include "engine/output_tree.h"
#include "process/processors.h"
#include "settings/settings_store.h"

RunOptions runOptionsFor(const QByteArray &directory, const StoredSetup &setup)
{
    // Fields not set below keep the defaults of RunOptions.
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
    // A stored name that matches no mode means Album here, although RunOptions itself starts at
    // Off.
    options.replayGain = replayGainModeNamed(setup.replayGain).value_or(ReplayGainMode::Album);
    return options;
}

QString runProblem(const RunOptions &options)
{
    if (const QString problem = SplitCommandTemplate(options.commandTemplate).cannotRunReason();
        !problem.isEmpty())
        return problem;
    // A job is one file, whose directory's album command is its run's or nobody's.
    if (!options.singleWave) {
        // Splitting is checked first, so albumCommandProblem only sees words that were split
        // without error.
        const TemplateWords albumCommand =
            SplitCommandTemplate(options.albumCommand, u"album command");
        if (!albumCommand.ok())
            return albumCommand.error;
        if (const QString problem = albumCommandProblem(albumCommand); !problem.isEmpty())
            return problem;
    }
    // This check stays last because it may create the output directory: a run refused for its
    // templates then leaves the disk as it was.
    return outputTreeProblem(options.directory, options.outputDirectory, !options.dryRun);
}
