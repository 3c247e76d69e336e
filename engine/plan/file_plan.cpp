/*
 * Decides one wave's step. The name claim comes first, since the skip rule needs the MP3's name to
 * find the file it checks; skipping then goes before both dry run and start.
 */
#include "engine/plan/file_plan.h"

#include "engine/media/up_to_date.h"
#include "engine/naming/directory_names.h"
#include "engine/plan/run_options.h"

FilePlan planFile(const RunOptions &options, DirectoryNames &names, const QByteArray &directory,
                  const QByteArray &mp3Directory, const QByteArray &waveName,
                  const std::optional<QString> &listTitle)
{
    FilePlan plan;
    DirectoryNames::Decision name = names.claim(waveName, listTitle);
    if (!name.ok()) {
        // The step keeps its default, Fail.
        plan.failure = std::move(name.failure);
        return plan;
    }
    plan.mp3Name = std::move(name.mp3Name);
    // Taken once: for the skip rule, and for the job that proves the MP3 and the delete.
    if (options.skipEncoded) {
        const QByteArray wavePath = directory + waveName;
        plan.wave = fileIdentity(wavePath);
        // A wave whose identity cannot be had is not skipped: it goes on to DryRun or Start.
        if (plan.wave && isUpToDate(mp3Directory + plan.mp3Name, wavePath, *plan.wave)) {
            plan.step = FilePlan::Step::Skip;
            return plan;
        }
    }
    plan.step = options.dryRun ? FilePlan::Step::DryRun : FilePlan::Step::Start;
    return plan;
}
