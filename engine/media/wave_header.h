#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

/// The file type a wave's header opens with: plain RIFF, or one of the two with 64-bit sizes
/// that recorders switch to past 4 GiB.
enum class WaveContainer { Riff, Rf64, Bw64 };

/// Format codes of the sample formats whose length and samples Cantorel reads.
namespace WaveFormat {
constexpr quint16 IntegerPcm = 0x0001;
constexpr quint16 IeeeFloat = 0x0003;
constexpr quint16 ALaw = 0x0006;
constexpr quint16 MuLaw = 0x0007;
constexpr quint16 Extensible = 0xFFFE;
} // namespace WaveFormat

/// What a wave file's header says about its samples and where they lie, with every size checked
/// against the file: what a length check needs, and what a reader of the samples starts from.
struct WaveHeader
{
    WaveContainer container = WaveContainer::Riff;
    /// The format code with an extensible header resolved to its subformat; `formatTag` is the
    /// code as the format chunk gives it.
    quint16 format = 0;
    quint16 formatTag = 0;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint32 byteRate = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    /// From an extensible header only (0 otherwise): the bits of each sample that carry sound,
    /// and which speakers the channels feed.
    quint16 validBitsPerSample = 0;
    quint32 channelMask = 0;
    /// The samples' place in the file. `dataSize` never reaches past the end of the file.
    quint64 dataOffset = 0;
    quint64 dataSize = 0;
    /// The header's data size was open, or larger than the file: `dataSize` counts to the end.
    bool dataSizeFromFileEnd = false;

    /// Whether `format` is one whose length follows from its data size and byte rate.
    bool formatKnown() const;
    /// The playing time in seconds: the data size over the byte rate (or, where that is 0, the
    /// sample rate times the block size). Nothing for a format not known or without a rate.
    std::optional<double> seconds() const;
};

/// The header of the wave file open at `descriptor`, read with pread() (the file offset is left
/// alone): nothing when it is not a regular file with a RIFF, RF64 or BW64 header that has a
/// format chunk before its data chunk.
std::optional<WaveHeader> readWaveHeader(int descriptor);

/// The same for the file at `path`, opened without blocking, so that a FIFO in a wave's place
/// cannot hold up the caller.
std::optional<WaveHeader> readWaveHeader(const QByteArray &path);
