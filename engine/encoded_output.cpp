/*
 * Judges whether an MP3 holds the whole of its wave file, both for a fresh temporary and for an
 * MP3 already in place. Each check looks at an open descriptor, so the file examined cannot be
 * swapped between the steps, and ends by comparing playing times. Problems come back as text for
 * the user, and an empty text means none was found. A wave whose length is unknown passes the
 * comparison.
 */
#include "engine/encoded_output.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/file_descriptor.h"
#include "engine/mpeg_audio.h"
#include "engine/stable_storage.h"
#include "engine/wave_header.h"

using namespace Qt::StringLiterals;

namespace {

FileIdentity identityOf(const struct stat &status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

// Why the MPEG audio in `mp3` does not hold the whole recording, when its length is known.
template<typename Mp3>
QString lengthProblem(const Mp3 &mp3, std::optional<double> waveLength)
{
    if (!waveLength)
        return {};
    const std::optional<double> length = mp3Seconds(mp3);
    if (!length)
        return u"no MPEG audio in the MP3"_s;
    // Half a second or one percent, whichever is more: a 20 s wave needs 19.5 s of MP3, a 300 s
    // one 297 s. A longer MP3 is accepted.
    const double allowance = std::max(0.5, *waveLength / 100);
    if (*length < *waveLength - allowance)
        return u"MP3 shorter than its wave: %1 s of %2 s"_s.arg(*length, 0, 'f', 1)
            .arg(*waveLength, 0, 'f', 1);
    return {};
}

} // namespace

std::optional<FileIdentity> fileIdentity(const QByteArray &path)
{
    return lookUpFile(path).identity;
}

FileLookup lookUpFile(const QByteArray &path)
{
    struct stat status;
    if (::stat(path.constData(), &status) != 0)
        return {std::nullopt, errno};
    return {identityOf(status)};
}

QString waveLookupProblem(int error, const QString &goneText)
{
    // ENOTDIR means that a parent in the path is no directory now, so the wave is gone just the
    // same.
    if (error == ENOENT || error == ENOTDIR)
        return goneText;
    if (error == ENAMETOOLONG)
        return withError(u"wave path too long"_s, error);
    return withError(u"cannot look at the wave file"_s, error);
}

std::optional<double> waveSeconds(const QByteArray &path)
{
    const std::optional<WaveHeader> header = readWaveHeader(path);
    return header ? header->seconds() : std::nullopt;
}

std::optional<double> mp3Seconds(const QByteArray &path)
{
    const FileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return std::nullopt;
    return mp3Seconds(file.get());
}

std::optional<double> mp3Seconds(int descriptor)
{
    const std::optional<MpegAudioLength> audio = scanMpegAudio(descriptor);
    return audio ? std::optional(audio->seconds) : std::nullopt;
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
    // The device and inode test refuses a temporary that is the wave itself under another name,
    // such as a hard link.
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0
        || (status.st_dev == wave.device && status.st_ino == wave.inode))
        return u"no MP3 written"_s;
    return lengthProblem(descriptor, waveLength);
}

bool isUpToDate(const QByteArray &mp3Path, const QByteArray &wavePath, const FileIdentity &wave)
{
    // Opened once, not following a link, and never waiting on a FIFO put at its name.
    const FileDescriptor mp3(
        ::open(mp3Path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat status;
    if (mp3.get() < 0 || ::fstat(mp3.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size <= 0)
        return false;
    // Seconds decide first, nanoseconds only break a tie; an MP3 with exactly the wave's time is
    // not older.
    const timespec &modified = status.st_mtim;
    if (modified.tv_sec < wave.modified.tv_sec
        || (modified.tv_sec == wave.modified.tv_sec && modified.tv_nsec < wave.modified.tv_nsec))
        return false;
    // Read last, since it scans the MP3's audio. If the wave's header gives no length, the times
    // above decide alone.
    return lengthProblem(mp3.get(), waveSeconds(wavePath)).isEmpty();
}
