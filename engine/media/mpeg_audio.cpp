#include "engine/media/mpeg_audio.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include <QtEndian>

#include "engine/fs/file_descriptor.h"

namespace {

// Read in large pieces: an MP3 of a three-hour concert holds some 400,000 frames of at most a
// few KiB each.
constexpr std::size_t ReadSize = 256 * 1024;
// Each piece starts this far before the byte asked for, more than the longest frame (2,881 bytes),
// so that looking ahead to the next frame and coming back never reads the same piece twice.
constexpr quint64 ReadBehind = 4096;
// ID3v2 tags one after another at the start are rare but allowed; a bound keeps junk from
// looking like an endless row of them.
constexpr int Id3v2Limit = 16;
constexpr quint64 Id3v1Size = 128;
constexpr quint64 ApeFooterSize = 32;
constexpr quint32 ApeHasHeader = 0x80000000;

// The bytes of a file up to a given end, through a buffer refilled as the reading moves on.
class BufferedFile
{
public:
    // A file smaller than a piece fits in a buffer of its own size: each piece is read from at
    // most ReadBehind before the byte asked for, so it still reaches the end.
    BufferedFile(int descriptor, quint64 end)
        : m_descriptor(descriptor)
        , m_end(end)
        , m_buffer(std::size_t(std::min<quint64>(ReadSize, end)))
    {
    }

    // The `length` bytes (at most ReadSize - ReadBehind) at `offset`, or nullptr when they are not
    // all there.
    const uchar *bytes(quint64 offset, std::size_t length)
    {
        if (offset > m_end || length > m_end - offset)
            return nullptr;
        if (offset >= m_start && offset - m_start + length <= m_filled)
            return m_buffer.data() + (offset - m_start);
        m_start = offset > ReadBehind ? offset - ReadBehind : 0;
        const ssize_t got = readAtMost(m_descriptor, off_t(m_start),
                                       reinterpret_cast<char *>(m_buffer.data()), m_buffer.size());
        m_filled = got > 0 ? std::size_t(got) : 0;
        const quint64 skipped = offset - m_start;
        return skipped + length <= m_filled ? m_buffer.data() + skipped : nullptr;
    }

private:
    int m_descriptor;
    quint64 m_end;
    std::vector<uchar> m_buffer;
    quint64 m_start = 0;
    std::size_t m_filled = 0;
};

struct Frame
{
    quint32 length = 0;
    quint32 samples = 0;
    quint32 sampleRate = 0;
    // Version, layer and sample rate: what every frame of one stream shares.
    quint32 streamKey = 0;
    // Where a Xing or Info header would start in this frame; 0 for layers I and II.
    quint32 xingOffset = 0;
};

// Kilobits per second by [MPEG 1 or not][layer - 1][index]; 0 marks free format and the
// forbidden index, neither of which this scan can size.
constexpr std::array<std::array<std::array<quint16, 16>, 3>, 2> Kilobits{{
    {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}},
    {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}},
}};
constexpr std::array<quint32, 3> Mpeg1SampleRates{44100, 48000, 32000};

std::optional<Frame> frameAt(const uchar *header)
{
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (header[1] >> 3) & 3;     // 0: MPEG 2.5, 1: reserved, 2: MPEG 2, 3: MPEG 1
    const int layer = 4 - ((header[1] >> 1) & 3); // 4: reserved
    const int bitrateIndex = header[2] >> 4;
    const int rateIndex = (header[2] >> 2) & 3;
    const int emphasis = header[3] & 3;
    if (version == 1 || layer == 4 || rateIndex == 3 || emphasis == 2)
        return std::nullopt;
    const bool mpeg1 = version == 3;
    const quint32 bitrate =
        quint32(Kilobits[mpeg1 ? 1 : 0][std::size_t(layer - 1)][std::size_t(bitrateIndex)]) * 1000;
    if (bitrate == 0)
        return std::nullopt;
    Frame frame;
    frame.sampleRate = Mpeg1SampleRates[std::size_t(rateIndex)] >> (mpeg1          ? 0
                                                                    : version == 2 ? 1
                                                                                   : 2);
    const quint32 padding = (header[2] >> 1) & 1;
    if (layer == 1) {
        frame.samples = 384;
        frame.length = (12 * bitrate / frame.sampleRate + padding) * 4;
    } else if (layer == 2 || mpeg1) {
        frame.samples = 1152;
        frame.length = 144 * bitrate / frame.sampleRate + padding;
    } else {
        frame.samples = 576;
        frame.length = 72 * bitrate / frame.sampleRate + padding;
    }
    frame.streamKey = quint32(header[1] & 0xFE) << 8 | (header[2] & 0x0C);
    if (layer == 3) {
        const bool mono = (header[3] >> 6) == 3;
        const quint32 sideInformation = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const quint32 checksum = (header[1] & 1) == 0 ? 2 : 0;
        frame.xingOffset = 4 + checksum + sideInformation;
    }
    return frame;
}

// Whether the frame at `data`, `frame.length` bytes, holds an encoder's header rather than audio.
bool isHeaderFrame(const uchar *data, const Frame &frame)
{
    const auto tagAt = [&](quint32 offset, const char *tag) {
        return offset + 4 <= frame.length && std::memcmp(data + offset, tag, 4) == 0;
    };
    return frame.xingOffset != 0
           && (tagAt(frame.xingOffset, "Xing") || tagAt(frame.xingOffset, "Info")
               || tagAt(36, "VBRI"));
}

// Where the ID3v2 tags at the start end.
quint64 audioStart(BufferedFile &file)
{
    quint64 at = 0;
    for (int tag = 0; tag < Id3v2Limit; ++tag) {
        const uchar *header = file.bytes(at, 10);
        if (!header || std::memcmp(header, "ID3", 3) != 0 || header[3] == 0xFF || header[4] == 0xFF
            || ((header[6] | header[7] | header[8] | header[9]) & 0x80))
            break;
        const quint64 size = quint64(header[6]) << 21 | quint64(header[7]) << 14
                             | quint64(header[8]) << 7 | header[9];
        const bool footer = header[5] & 0x10;
        at += 10 + size + (footer ? 10 : 0);
    }
    return at;
}

// Where the audio ends before an APE and an ID3v1 tag at the end of a file of `size` bytes.
quint64 audioEnd(BufferedFile &file, quint64 size)
{
    quint64 end = size;
    if (const uchar *tag = end >= Id3v1Size ? file.bytes(end - Id3v1Size, 3) : nullptr;
        tag && std::memcmp(tag, "TAG", 3) == 0)
        end -= Id3v1Size;
    if (const uchar *footer = end >= ApeFooterSize ? file.bytes(end - ApeFooterSize, 32) : nullptr;
        footer && std::memcmp(footer, "APETAGEX", 8) == 0) {
        const quint32 flags = qFromLittleEndian<quint32>(footer + 20);
        const quint64 tagSize = quint64(qFromLittleEndian<quint32>(footer + 12))
                                + ((flags & ApeHasHeader) ? ApeFooterSize : 0);
        if (tagSize <= end)
            end -= tagSize;
    }
    return end;
}

} // namespace

std::optional<MpegAudioLength> scanMpegAudio(int descriptor)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    BufferedFile file(descriptor, quint64(status.st_size));
    const quint64 end = audioEnd(file, quint64(status.st_size));
    MpegAudioLength length;
    bool firstFrame = true;
    // Set while frames follow one another; after junk a frame must be confirmed again.
    // (A flag beside the key rather than an optional: GCC's -O2 takes the optional's value for
    // one that may be read unset.)
    bool inStream = false;
    quint32 streamKey = 0;
    for (quint64 at = audioStart(file); at < end;) {
        const uchar *header = file.bytes(at, 4);
        if (!header)
            break;
        std::optional<Frame> frame = frameAt(header);
        if (frame && (frame->length > end - at || (inStream && frame->streamKey != streamKey)))
            frame.reset();
        if (frame && !inStream && at + frame->length != end) {
            const uchar *next = file.bytes(at + frame->length, 4);
            const std::optional<Frame> following = next ? frameAt(next) : std::nullopt;
            if (!following || following->streamKey != frame->streamKey)
                frame.reset();
        }
        if (!frame) {
            inStream = false;
            ++at;
            continue;
        }
        inStream = true;
        streamKey = frame->streamKey;
        // The encoder's header frame is silence that players skip (with the encoder's delay it
        // announces), so it is no part of the recording: counting it would credit a cut MP3 with
        // a frame of sound it does not hold.
        const uchar *bytes = firstFrame ? file.bytes(at, frame->length) : nullptr;
        const bool headerFrame = bytes && isHeaderFrame(bytes, *frame);
        firstFrame = false;
        if (!headerFrame) {
            ++length.frames;
            length.seconds += double(frame->samples) / double(frame->sampleRate);
        }
        at += frame->length;
    }
    if (length.frames == 0)
        return std::nullopt;
    return length;
}
