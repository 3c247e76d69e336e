#include "engine/encoded_output.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtEndian>

#include <mpegfile.h>

#include "engine/file_descriptor.h"

using namespace Qt::StringLiterals;

namespace {

// Chunks are skipped by their sizes, so a header is found after any number of them, but a file
// that is not a wave file is not searched without end.
constexpr int ChunkLimit = 64;
constexpr quint16 FormatPcm = 0x0001;
constexpr quint16 FormatExtensible = 0xFFFE;

// Exactly `size` bytes at `offset` of the open file `descriptor`, or false.
bool readAt(int descriptor, off_t offset, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, data, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= size_t(got);
        offset += got;
    }
    return true;
}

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
    struct stat status;
    if (::stat(path.constData(), &status) != 0)
        return std::nullopt;
    return identityOf(status);
}

std::optional<double> waveSeconds(const QByteArray &path)
{
    // Non-blocking, so that a FIFO in the wave's place cannot hold up the run at the open.
    const FileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status;
    if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    std::array<char, 12> riff;
    if (!readAt(file.get(), 0, riff.data(), riff.size()) || QByteArrayView(riff.data(), 4) != "RIFF"
        || QByteArrayView(riff.data() + 8, 4) != "WAVE")
        return std::nullopt;

    std::optional<quint32> byteRate;
    off_t at = 12;
    for (int chunk = 0; chunk < ChunkLimit && at + 8 <= status.st_size; ++chunk) {
        std::array<char, 8> header;
        if (!readAt(file.get(), at, header.data(), header.size()))
            return std::nullopt;
        const QByteArrayView id(header.data(), 4);
        const quint32 size = qFromLittleEndian<quint32>(header.data() + 4);
        if (id == "fmt ") {
            std::array<char, 26> format{};
            if (size < 16 || !readAt(file.get(), at + 8, format.data(), std::min<size_t>(size, 26)))
                return std::nullopt;
            quint16 tag = qFromLittleEndian<quint16>(format.data());
            // The extensible header names the real format in the first two bytes of its GUID.
            if (tag == FormatExtensible && size >= 26)
                tag = qFromLittleEndian<quint16>(format.data() + 24);
            if (tag != FormatPcm)
                return std::nullopt;
            const quint32 sampleRate = qFromLittleEndian<quint32>(format.data() + 4);
            const quint16 blockAlign = qFromLittleEndian<quint16>(format.data() + 12);
            quint32 rate = qFromLittleEndian<quint32>(format.data() + 8);
            if (rate == 0)
                rate = sampleRate * blockAlign;
            if (rate == 0)
                return std::nullopt;
            byteRate = rate;
        } else if (id == "data") {
            if (!byteRate)
                return std::nullopt;
            // A writer that could not seek back leaves the size open or too large; the end of
            // the file tells.
            const off_t left = status.st_size - (at + 8);
            const off_t bytes = std::min<off_t>(size, left);
            return double(bytes) / *byteRate;
        }
        at += 8 + off_t(size) + (size & 1);
    }
    return std::nullopt;
}

std::optional<double> mp3Seconds(const QByteArray &path)
{
    TagLib::MPEG::File file(path.constData(), true, TagLib::AudioProperties::Accurate);
    const TagLib::MPEG::Properties *properties = file.audioProperties();
    if (!file.isValid() || !properties || properties->sampleRate() <= 0)
        return std::nullopt;
    return properties->lengthInMilliseconds() / 1000.0;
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
