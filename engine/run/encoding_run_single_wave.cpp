#include "engine/run/encoding_run_private.h"

#include "engine/media/up_to_date.h"

using namespace Qt::StringLiterals;

// The one file of a run given its wave and its MP3's path: planned here as the walk would plan
// it, but with the name it was handed.
void EncodingRun::Private::beginSingleWave()
{
    const RunOptions::SingleWave &single = *options.singleWave;
    Frame frame;
    frame.path = single.wavePath.left(single.wavePath.lastIndexOf('/') + 1);
    frame.mp3Directory = single.mp3Path.left(single.mp3Path.lastIndexOf('/') + 1);
    const QByteArray waveName = fileNameOf(single.wavePath);
    // The directories the job was handed, opened once as they are named now.
    const auto openNamed = [](const QByteArray &directory) {
        return shareDescriptor(::open(directory.isEmpty() ? "." : directory.constData(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    };
    frame.descriptor = openNamed(frame.path);
    // The track total of its tags counts the directory's waves, as a run's does, unless the line
    // that handed out the job counted them already.
    if (options.writeTags && !options.trackTotal)
        frame.listing =
            listDirectory(frame.descriptor ? frame.descriptor->get() : -1, Subdirectories::Skip);
    FilePlan plan;
    plan.mp3Name = fileNameOf(single.mp3Path);
    const FileLookup wave = lookUpFile(single.wavePath);
    plan.wave = wave.identity;
    if (!plan.wave) {
        ++summary.failedBeforeStart;
        fail(waveName, waveLookupProblem(wave.error, u"no such wave file"_s));
        return;
    }
    if (options.skipEncoded && isUpToDate(single.mp3Path, single.wavePath, *plan.wave)) {
        ++summary.skipped;
        report({.kind = RunEvent::Kind::UpToDate, .file = displayPath(waveName)});
        return;
    }
    plan.step = FilePlan::Step::Start;
    if (!frame.descriptor) {
        ++summary.failedBeforeStart;
        fail(waveName, withError(u"cannot open the wave's directory"_s, errno));
        return;
    }
    // Made where it is missing, as the user named it.
    frame.mp3Descriptor = openNamed(frame.mp3Directory);
    if (!frame.mp3Descriptor && errno == ENOENT
        && makeDirectories(withoutTrailingSlash(frame.mp3Directory)))
        frame.mp3Descriptor = openNamed(frame.mp3Directory);
    if (!frame.mp3Descriptor) {
        fail(waveName, u"cannot create the MP3's directory"_s);
        return;
    }
    startPlanned(frame, waveName, plan, listTitleFor(options, frame.path, waveName), freeSlot());
}
