#include "engine/run/encoding_job.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/durable/workspace_names.h"
#include "engine/fs/file_descriptor.h"
#include "engine/fs/stable_storage.h"
#include "engine/fs/system_errors.h"
#include "engine/fs/volume_space.h"
#include "engine/media/mp3_proof.h"
#include "engine/media/replaygain_tags.h"
#include "engine/media/wave_header.h"
#include "engine/walk/directory_listing.h"
#include "process/process_result.h"

using namespace Qt::StringLiterals;

QString encoderFailureReason(const ProcessResult &result)
{
    if (!result.started())
        return startErrorText(result.startError);
    if (result.signal != 0)
        return u"killed by signal %1"_s.arg(result.signal);
    if (result.exitCode != 0)
        return u"exit code %1"_s.arg(result.exitCode);
    return {};
}

namespace {

// Whether `name` in `directory` is, not following a link, the file `file` describes.
bool stillNamed(int directory, const char *name, const struct stat &file)
{
    struct stat named;
    return ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0
           && named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

// Opens the wave `name` in `directory` for reading, without blocking on a FIFO put in its place.
int openWave(int directory, const char *name)
{
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    const int wave = ::openat(directory, name, flags | O_NOFOLLOW);
    if (wave >= 0 || errno != ELOOP)
        return wave;
    if (!mayFollowLinkAt(directory, name)) {
        errno = EPERM;
        return -1;
    }
    return ::openat(directory, name, flags);
}

} // namespace

EncodingJob::EncodingJob(const TemplateValues &target, std::optional<Mp3Tags> tags)
    : m_target(target)
    , m_tags(std::move(tags))
{
    if (m_target.mp3Directory.isEmpty())
        m_target.mp3Directory = m_target.directory;
}

QString EncodingJob::prepare(JobPlaces places, const std::optional<FileIdentity> &expected,
                             quint64 fileNumber)
{
    m_places = std::move(places);
    m_waveFile =
        shareDescriptor(openWave(m_places.waveDirectory->get(), m_target.waveName.constData()));
    if (!m_waveFile) {
        if (errno == EPERM)
            return u"wave file is a link of another user"_s;
        return waveLookupProblem(errno);
    }
    struct stat status;
    if (::fstat(m_waveFile->get(), &status) != 0 || !S_ISREG(status.st_mode))
        return u"wave file is not a regular file"_s;
    m_wave = fileIdentityOf(status);
    if (expected && !(*expected == m_wave))
        return u"wave file changed while it was encoded"_s;
    const std::optional<WaveHeader> header = readWaveHeader(m_waveFile->get());
    m_waveHeaderRead = header.has_value();
    m_waveLength = header ? header->seconds() : std::nullopt;
    m_temporaryName = temporaryMp3Name(fileNumber);
    return {};
}

bool EncodingJob::waveStillInPlace() const
{
    struct stat status;
    return m_places.waveDirectory
           && ::fstatat(m_places.waveDirectory->get(), m_target.waveName.constData(), &status, 0)
                  == 0
           && fileIdentityOf(status) == m_wave;
}

QByteArray EncodingJob::temporaryPath() const
{
    return m_places.workspace ? descriptorPath(m_places.workspace->get(), m_temporaryName)
                              : QByteArray();
}

void EncodingJob::startMeasuringLoudness()
{
    // Through the open wave, which the descriptor keeps open for as long as the measurement runs.
    m_loudness = std::async(std::launch::async, [wave = m_waveFile] {
                     return measureWaveLoudness(descriptorPath(wave->get()));
                 }).share();
}

QList<QByteArray> EncodingJob::arguments(const TemplateWords &words) const
{
    TemplateValues values = m_target;
    values.directory = descriptorPath(m_places.waveDirectory->get(), {});
    values.mp3Directory = descriptorPath(m_places.workspace->get(), {});
    values.mp3Name = m_temporaryName;
    return ExpandTemplateWords(words, values);
}

QList<int> EncodingJob::inheritedDescriptors() const
{
    return {m_places.waveDirectory->get(), m_places.workspace->get()};
}

void EncodingJob::tagAndProveAgain(int temporary, const struct stat &written,
                                   const std::optional<TrackLoudness> &loudness,
                                   const std::optional<TrackLoudness> &album,
                                   FinishOutcome &outcome) const
{
    if (m_tags)
        outcome.problem = writeMp3Tags(temporary, *m_tags);
    // Beside the tags, so that the MP3 that takes its name already carries them. A wave whose
    // samples cannot be measured keeps its MP3, without frames.
    if (outcome.ok() && loudness) {
        outcome.loudness = loudness;
        outcome.problem = writeReplayGainFrames(temporary, loudness, album);
    }
    // Tagging rewrites the file; the wave may be deleted on this proof, so it is of the file that
    // takes the MP3's name, not of the one the encoder left.
    if (outcome.ok()
        && !stillNamed(m_places.workspace->get(), m_temporaryName.constData(), written))
        outcome.problem = u"the MP3 was replaced while it was tagged"_s;
    if (outcome.ok())
        outcome.problem = encodedMp3Problem(temporary, m_wave, m_waveLength);
}

FinishOutcome EncodingJob::finish(const ProcessResult &result, bool syncName,
                                  const std::optional<TrackLoudness> &album) const
{
    FinishOutcome outcome{encoderFailureReason(result)};
    const int workspace = m_places.workspace->get();
    const char *temporaryName = m_temporaryName.constData();
    // What the encoder left, opened once: every later step is of this very file. Nobody else can
    // put anything in the workspace; the checks hold against an encoder that wrote a link.
    const FileDescriptor temporary(
        ::openat(workspace, temporaryName, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat written
    {
    };
    if (outcome.ok()
        && (temporary.get() < 0 || ::fstat(temporary.get(), &written) != 0
            || !S_ISREG(written.st_mode)))
        outcome.problem = u"no MP3 written"_s;
    if (outcome.ok())
        outcome.problem = encodedMp3Problem(temporary.get(), m_wave, m_waveLength);
    // Waited for whatever became of the encoder, so that no copy of the job waits for it later on
    // the run's thread.
    const std::optional<TrackLoudness> loudness =
        m_loudness.valid() ? m_loudness.get() : std::nullopt;
    // A file with no MPEG audio in it is some other format an encoder was asked for; an ID3v2 tag
    // at its start would spoil it. With the wave's length known, the check above has already
    // found its audio.
    if (outcome.ok() && (m_tags || loudness) && (m_waveLength || mp3Seconds(temporary.get())))
        tagAndProveAgain(temporary.get(), written, loudness, album, outcome);
    // The data first: a rename committed before it could put an empty file under the MP3's name.
    if (outcome.ok()) {
        if (const int error = syncDescriptor(temporary.get()); error != 0)
            outcome = {withError(u"cannot write the MP3 to disk"_s, error), error};
    }
    // rename() replaces a link at the MP3's name instead of writing through it.
    const int mp3Directory = m_places.mp3Directory->get();
    if (outcome.ok()
        && ::renameat(workspace, temporaryName, mp3Directory, m_target.mp3Name.constData()) != 0)
        outcome = {u"cannot rename the MP3 into place"_s, errno};
    if (!outcome.ok()) {
        // Looked at before the temporary goes, which frees room.
        outcome.ranOutOfRoom =
            isNoSpaceError(outcome.systemError) || volumeIsFull(m_target.mp3Directory);
        ::unlinkat(workspace, temporaryName, 0);
        return outcome;
    }
    // Another user who may write the MP3's directory may replace the MP3 at any time after; but a
    // wave is not deleted for an MP3 that is already gone from its name.
    if (!stillNamed(mp3Directory, m_target.mp3Name.constData(), written))
        return {u"the MP3 was replaced as it took its name"_s};
    if (syncName) {
        // The MP3 stays, whole; only its wave is kept, since its name may not yet be on disk.
        if (const int error = syncDescriptor(mp3Directory); error != 0)
            outcome = {withError(u"cannot write the MP3's name to disk"_s, error), error,
                       isNoSpaceError(error)};
    }
    return outcome;
}
