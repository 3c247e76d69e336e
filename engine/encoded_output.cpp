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

// Why the MPEG audio in `mp3Path` does not hold the whole recording, when its length is known.
QString lengthProblem(const QByteArray &mp3Path, std::optional<double> waveLength)
{
    if (!waveLength)
        return {};
    const std::optional<double> length = mp3Seconds(mp3Path);
    if (!length)
        return u"no MPEG audio in the MP3"_s;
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
    const std::optional<MpegAudioLength> audio = scanMpegAudio(file.get());
    return audio ? std::optional(audio->seconds) : std::nullopt;
}

QString encodedMp3Problem(const QByteArray &temporaryPath, const FileIdentity &wave,
                          std::optional<double> waveLength)
{
    struct stat status;
    if (::lstat(temporaryPath.constData(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size <= 0 || (status.st_dev == wave.device && status.st_ino == wave.inode))
        return u"no MP3 written"_s;
    return lengthProblem(temporaryPath, waveLength);
}

bool isUpToDate(const QByteArray &mp3Path, const QByteArray &wavePath, const FileIdentity &wave)
{
    struct stat status;
    if (::lstat(mp3Path.constData(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size <= 0)
        return false;
    const timespec &modified = status.st_mtim;
    if (modified.tv_sec < wave.modified.tv_sec
        || (modified.tv_sec == wave.modified.tv_sec && modified.tv_nsec < wave.modified.tv_nsec))
        return false;
    return lengthProblem(mp3Path, waveSeconds(wavePath)).isEmpty();
}
