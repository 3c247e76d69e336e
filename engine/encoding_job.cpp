#include "engine/encoding_job.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/mp3_target.h"
#include "engine/wave_header.h"
#include "engine/volume_space.h"
#include "process/process_result.h"

using namespace Qt::StringLiterals;

namespace {

// Names tried for the temporary before the file gives up; one is nearly always enough.
constexpr quint64 TemporaryAttempts = 1000;

// The reason a finished encoder counts as failed ("exit code 3", "killed by signal 9", ...), or
// an empty text when it succeeded.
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

} // namespace

EncodingJob::EncodingJob(const TemplateValues &target)
    : m_target(target)
{
    if (m_target.mp3Directory.isEmpty())
        m_target.mp3Directory = m_target.directory;
}

QString EncodingJob::prepare(const std::optional<FileIdentity> &wave, quint64 runToken,
                             quint64 fileNumber)
{
    if (!wave)
        return u"wave file vanished"_s;
    m_wave = *wave;
    const std::optional<WaveHeader> header = readWaveHeader(wavePath());
    m_waveLength = header ? header->seconds() : std::nullopt;
    m_waveLengthUnknown = header && !m_waveLength;
    for (quint64 attempt = 0; attempt < TemporaryAttempts; ++attempt) {
        m_temporaryName = temporaryMp3Name(runToken, fileNumber * TemporaryAttempts + attempt);
        struct stat status;
        if (::lstat(temporaryPath().constData(), &status) != 0 && errno == ENOENT)
            return {};
    }
    return u"no free temporary name"_s;
}

QList<QByteArray> EncodingJob::arguments(const TemplateWords &words) const
{
    TemplateValues values = m_target;
    values.mp3Name = m_temporaryName;
    return ExpandTemplateWords(words, values);
}

QString EncodingJob::finish(const ProcessResult &result)
{
    QString problem = encoderFailureReason(result);
    if (problem.isEmpty())
        problem = encodedMp3Problem(temporaryPath(), m_wave, m_waveLength);
    // rename() replaces a link at the MP3's name instead of writing through it.
    if (problem.isEmpty() && ::rename(temporaryPath().constData(), mp3Path().constData()) != 0) {
        m_ranOutOfRoom = errno == ENOSPC;
        problem = u"cannot rename the MP3 into place"_s;
    }
    if (!problem.isEmpty()) {
        m_ranOutOfRoom = m_ranOutOfRoom || volumeIsFull(m_target.mp3Directory);
        ::unlink(temporaryPath().constData());
    }
    return problem;
}
