/*
 * Checks an encoder's output, first for what kind of file it is, then for how long it plays. The
 * path version opens the file once and passes the descriptor on, so both checks see the same file.
 */
#include "engine/media/mp3_proof.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/fs/file_descriptor.h"
#include "engine/media/durations.h"

using namespace Qt::StringLiterals;

QString mp3LengthProblem(int descriptor, std::optional<double> waveLength)
{
    if (!waveLength)
        return {};
    const std::optional<double> length = mp3Seconds(descriptor);
    if (!length)
        return u"no MPEG audio in the MP3"_s;
    // A 20 s wave may lose 0.5 s and a 200 s wave 2 s, so for the latter 198 s passes and 197.9 s
    // does not.
    const double allowance = std::max(0.5, *waveLength / 100);
    if (*length < *waveLength - allowance)
        return u"MP3 shorter than its wave: %1 s of %2 s"_s.arg(*length, 0, 'f', 1)
            .arg(*waveLength, 0, 'f', 1);
    return {};
}

QString encodedMp3Problem(const QByteArray &temporaryPath, const FileIdentity &wave,
                          std::optional<double> waveLength)
{
    const FileDescriptor file(
        ::open(temporaryPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0)
        return u"no MP3 written"_s;
    return encodedMp3Problem(file.get(), wave, waveLength);
}

QString encodedMp3Problem(int descriptor, const FileIdentity &wave,
                          std::optional<double> waveLength)
{
    struct stat status;
    // Device and inode together identify a file, so a hard link to the wave is caught too.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0
        || (status.st_dev == wave.device && status.st_ino == wave.inode))
        return u"no MP3 written"_s;
    return mp3LengthProblem(descriptor, waveLength);
}
