#include "engine/encoding_job.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

#include "engine/mp3_target.h"
#include "engine/replaygain_tags.h"
#include "engine/stable_storage.h"
#include "engine/wave_header.h"
#include "engine/volume_space.h"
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

EncodingJob::EncodingJob(const TemplateValues &target, std::optional<Mp3Tags> tags)
    : m_target(target)
    , m_tags(std::move(tags))
{
    if (m_target.mp3Directory.isEmpty())
        m_target.mp3Directory = m_target.directory;
}

QString EncodingJob::prepare(const FileLookup &wave, quint64 runToken, quint64 fileNumber)
{
    if (!wave.identity)
        return waveLookupProblem(wave.error);
    m_wave = *wave.identity;
    const std::optional<WaveHeader> header = readWaveHeader(wavePath());
    m_waveLength = header ? header->seconds() : std::nullopt;
    m_waveLengthUnknown = header && !m_waveLength;
    std::optional<QByteArray> temporary =
        freeTemporaryName(m_target.mp3Directory, runToken, fileNumber * TemporaryNameAttempts);
    if (!temporary)
        return u"no free temporary name"_s;
    m_temporaryName = std::move(*temporary);
    return {};
}

void EncodingJob::startMeasuringLoudness()
{
    m_loudness = std::async(std::launch::async, measureWaveLoudness, wavePath()).share();
}

QList<QByteArray> EncodingJob::arguments(const TemplateWords &words) const
{
    TemplateValues values = m_target;
    values.mp3Name = m_temporaryName;
    return ExpandTemplateWords(words, values);
}

FinishOutcome EncodingJob::finish(const ProcessResult &result, bool syncName,
                                  const std::optional<TrackLoudness> &album) const
{
    FinishOutcome outcome{encoderFailureReason(result)};
    if (outcome.ok())
        outcome.problem = encodedMp3Problem(temporaryPath(), m_wave, m_waveLength);
    // Waited for whatever became of the encoder, so that no copy of the job waits for it later on
    // the run's thread.
    const std::optional<TrackLoudness> loudness =
        m_loudness.valid() ? m_loudness.get() : std::nullopt;
    // A file with no MPEG audio in it is some other format an encoder was asked for; an ID3v2 tag
    // at its start would spoil it. With the wave's length known, the check above has already
    // found its audio.
    if (outcome.ok() && (m_tags || loudness) && (m_waveLength || mp3Seconds(temporaryPath()))) {
        if (m_tags)
            outcome.problem = writeMp3Tags(temporaryPath(), *m_tags);
        // Beside the tags, so that the MP3 that takes its name already carries them. A wave whose
        // samples cannot be measured keeps its MP3, without frames.
        if (outcome.ok() && loudness) {
            outcome.loudness = loudness;
            outcome.problem = writeReplayGainFrames(temporaryPath(), loudness, album);
        }
        // Tagging rewrites the file; the wave may be deleted on this proof, so it is of the file
        // that takes the MP3's name, not of the one the encoder left.
        if (outcome.ok())
            outcome.problem = encodedMp3Problem(temporaryPath(), m_wave, m_waveLength);
    }
    // The data first: a rename committed before it could put an empty file under the MP3's name.
    if (outcome.ok()) {
        if (const int error = syncFile(temporaryPath()); error != 0)
            outcome = {withError(u"cannot write the MP3 to disk"_s, error), error};
    }
    // rename() replaces a link at the MP3's name instead of writing through it.
    if (outcome.ok() && ::rename(temporaryPath().constData(), mp3Path().constData()) != 0)
        outcome = {u"cannot rename the MP3 into place"_s, errno};
    if (!outcome.ok()) {
        // Looked at before the temporary goes, which frees room.
        outcome.ranOutOfRoom =
            isNoSpaceError(outcome.systemError) || volumeIsFull(m_target.mp3Directory);
        ::unlink(temporaryPath().constData());
        return outcome;
    }
    if (syncName) {
        // The MP3 stays, whole; only its wave is kept, since its name may not yet be on disk.
        if (const int error = syncDirectory(m_target.mp3Directory); error != 0)
            outcome = {withError(u"cannot write the MP3's name to disk"_s, error), error,
                       isNoSpaceError(error)};
    }
    return outcome;
}
