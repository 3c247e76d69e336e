#include "engine/media/wave_header.h"

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <sys/stat.h>

#include <QByteArrayView>
#include <QtEndian>

#include "engine/fs/file_descriptor.h"

namespace {

// Chunks are skipped by their sizes, so a header is found after any number of them, but a file
// that is not a wave file is not searched without end.
constexpr int ChunkLimit = 64;
// The 32-bit size a writer leaves when the real one does not fit (RF64, BW64) or when it never
// came back to write it (a recorder that stopped without closing the file).
constexpr quint32 OpenSize = 0xFFFFFFFF;
// The base format chunk, and the extensible one up to the first two bytes of its subformat GUID,
// which hold the format code of the samples.
constexpr quint32 BaseFormatSize = 16;
constexpr quint32 ExtensibleMaskEnd = 24;
constexpr quint32 ExtensibleCodeEnd = 26;
constexpr quint32 Ds64Size = 24;

bool readExactly(int descriptor, quint64 offset, char *data, std::size_t size)
{
    return readAtMost(descriptor, off_t(offset), data, size) == ssize_t(size);
}

void readFormat(const char *format, quint32 size, WaveHeader &header)
{
    header.formatTag = qFromLittleEndian<quint16>(format);
    header.format = header.formatTag;
    header.channels = qFromLittleEndian<quint16>(format + 2);
    header.sampleRate = qFromLittleEndian<quint32>(format + 4);
    header.byteRate = qFromLittleEndian<quint32>(format + 8);
    header.blockAlign = qFromLittleEndian<quint16>(format + 12);
    header.bitsPerSample = qFromLittleEndian<quint16>(format + 14);
    if (header.formatTag != WaveFormat::Extensible)
        return;
    if (size >= ExtensibleMaskEnd) {
        header.validBitsPerSample = qFromLittleEndian<quint16>(format + 18);
        header.channelMask = qFromLittleEndian<quint32>(format + 20);
    }
    // The rest of the GUID is not compared: the ambisonic subformats share the code but not it.
    if (size >= ExtensibleCodeEnd)
        header.format = qFromLittleEndian<quint16>(format + 24);
}

} // namespace

bool WaveHeader::formatKnown() const
{
    return format == WaveFormat::IntegerPcm || format == WaveFormat::IeeeFloat
           || format == WaveFormat::ALaw || format == WaveFormat::MuLaw;
}

std::optional<double> WaveHeader::seconds() const
{
    if (!formatKnown())
        return std::nullopt;
    const quint64 rate = byteRate != 0 ? byteRate : quint64(sampleRate) * blockAlign;
    if (rate == 0)
        return std::nullopt;
    return double(dataSize) / double(rate);
}

std::optional<WaveHeader> readWaveHeader(int descriptor)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 12)
        return std::nullopt;
    const auto fileSize = quint64(status.st_size);
    std::array<char, 12> riff;
    if (!readExactly(descriptor, 0, riff.data(), riff.size())
        || QByteArrayView(riff.data() + 8, 4) != "WAVE")
        return std::nullopt;
    WaveHeader header;
    const QByteArrayView kind(riff.data(), 4);
    if (kind == "RF64")
        header.container = WaveContainer::Rf64;
    else if (kind == "BW64")
        header.container = WaveContainer::Bw64;
    else if (kind != "RIFF")
        return std::nullopt;
    const quint32 riffSize = qFromLittleEndian<quint32>(riff.data() + 4);

    bool formatRead = false;
    std::optional<quint64> longDataSize;
    // Never past the end of the file, so that `at + 8` and each step below stay far from
    // overflowing: a step adds at most 2^32 + 9 to an offset below 2^63.
    quint64 at = riff.size();
    for (int chunk = 0; chunk < ChunkLimit && fileSize - at >= 8; ++chunk) {
        std::array<char, 8> chunkHeader;
        if (!readExactly(descriptor, at, chunkHeader.data(), chunkHeader.size()))
            return std::nullopt;
        const QByteArrayView id(chunkHeader.data(), 4);
        const quint32 size = qFromLittleEndian<quint32>(chunkHeader.data() + 4);
        const quint64 body = at + 8;
        if (id == "ds64" && header.container != WaveContainer::Riff && size >= Ds64Size) {
            std::array<char, Ds64Size> sizes;
            if (!readExactly(descriptor, body, sizes.data(), sizes.size()))
                return std::nullopt;
            longDataSize = qFromLittleEndian<quint64>(sizes.data() + 8);
        } else if (id == "fmt ") {
            std::array<char, ExtensibleCodeEnd> format{};
            const quint32 present = std::min<quint32>(size, ExtensibleCodeEnd);
            if (size < BaseFormatSize || !readExactly(descriptor, body, format.data(), present))
                return std::nullopt;
            readFormat(format.data(), present, header);
            formatRead = true;
        } else if (id == "data") {
            if (!formatRead)
                return std::nullopt;
            const quint64 left = fileSize - body;
            bool open = size == OpenSize;
            quint64 declared = size;
            if (open && longDataSize && *longDataSize != 0) {
                declared = *longDataSize;
                open = false;
            }
            // A recorder may write zeros where the sizes go and fill them in when it closes the
            // file; when it never did, the RIFF size ends the file before any sample.
            if (size == 0 && header.container == WaveContainer::Riff && left > 0
                && quint64(riffSize) + 8 <= body)
                open = true;
            header.dataOffset = body;
            header.dataSizeFromFileEnd = open || declared > left;
            header.dataSize = header.dataSizeFromFileEnd ? left : declared;
            return header;
        }
        at = body + size + (size & 1);
        if (at > fileSize)
            break;
    }
    return std::nullopt;
}

std::optional<WaveHeader> readWaveHeader(const QByteArray &path)
{
    const FileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return std::nullopt;
    return readWaveHeader(file.get());
}
