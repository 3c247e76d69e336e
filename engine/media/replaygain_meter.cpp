#include "engine/media/replaygain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <QSysInfo>
#include <QtEndian>

#include <ebur128.h>

#include "engine/fs/file_descriptor.h"
#include "engine/media/replaygain_gating.h"
#include "engine/media/wave_header.h"

using namespace Qt::StringLiterals;

namespace {

// Samples are read and handed to the meter this many frames at a time: large enough that the
// calls cost nothing beside the filtering, small enough to stay in the processor's cache.
constexpr std::size_t FramesPerRead = 16384;

// A gating block is four hops of 100 ms long.
constexpr std::size_t HopsPerBlock = 4;
constexpr unsigned long HopMs = 100;

// The meter keeps the last 400 ms of every channel, and the samples are read here in buffers of
// FramesPerRead frames: a header's channels and rate size them all, so they are held to what
// recordings use. 64 channels at 96 kHz, or 8 at 768 kHz, come to some 40 MB.
constexpr quint32 LowestMeteredRate = 8000;
constexpr quint32 HighestMeteredRate = 768000;
constexpr quint64 MostMeteredSamplesPerSecond = quint64(MostMeteredChannels) * 96000;

struct FreeMeter
{
    void operator()(ebur128_state *state) const { ebur128_destroy(&state); }
};

// The meter only filters and keeps the last 400 ms: the gate is run here over the hops' blocks,
// which a track keeps anyway for its album. Letting the meter gate as well would sum every sample
// four times more, once for each block it falls in.
// The peak is found here too, in the samples' own type: the meter's way converts every sample to
// double for it, in a pass of its own.
constexpr int MeterMode = EBUR128_MODE_M;

bool formatMeasurable(quint16 format, quint16 bits)
{
    if (format == WaveFormat::IntegerPcm)
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (format == WaveFormat::IeeeFloat)
        return bits == 32 || bits == 64;
    return false;
}

QString layoutRefusal(quint16 channels, quint32 sampleRate)
{
    const QString notMeasured = u"loudness not measured: its header claims "_s;
    if (channels == 0 || channels > MostMeteredChannels) {
        return notMeasured
               + u"%1 channels, where the meter takes 1 to %2"_s.arg(channels).arg(
                   MostMeteredChannels);
    }
    if (sampleRate < LowestMeteredRate || sampleRate > HighestMeteredRate) {
        return notMeasured
               + u"a sample rate of %1 Hz, where the meter takes %2 to %3 Hz"_s.arg(sampleRate)
                     .arg(LowestMeteredRate)
                     .arg(HighestMeteredRate);
    }
    if (quint64(channels) * sampleRate > MostMeteredSamplesPerSecond) {
        return notMeasured
               + u"%1 channels at %2 Hz, more samples a second than the meter takes (%3)"_s
                     .arg(channels)
                     .arg(sampleRate)
                     .arg(MostMeteredSamplesPerSecond);
    }
    return {};
}

// The wave at `path`, opened without waiting on a FIFO or a device and refused unless it is a
// regular file: another user may have put anything under its name.
int openRegularFile(const QByteArray &path)
{
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status;
    if (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// One sample scaled to full scale 1.0. Integer samples are left-justified in their container, so
// the container's width scales them whatever the valid bits.
double sampleAt(const char *data, quint16 format, quint16 bits)
{
    if (format == WaveFormat::IeeeFloat) {
        if (bits == 32)
            return double(qFromLittleEndian<float>(data));
        return qFromLittleEndian<double>(data);
    }
    switch (bits) {
    case 8:
        return (double(quint8(data[0])) - 128.0) / 128.0;
    case 16:
        return double(qFromLittleEndian<qint16>(data)) / 32768.0;
    case 24: {
        const qint32 value = qint32(quint32(quint8(data[0])) << 8 | quint32(quint8(data[1])) << 16
                                    | quint32(quint8(data[2])) << 24)
                             >> 8;
        return double(value) / 8388608.0;
    }
    default:
        return double(qFromLittleEndian<qint32>(data)) / 2147483648.0;
    }
}

class Meter
{
public:
    Meter(quint16 format, quint16 bits, quint16 channels, quint32 sampleRate)
        : m_format(format)
        , m_bits(bits)
        , m_channels(channels)
        , m_sampleRate(sampleRate)
        // As the meter counts its hops.
        , m_hopFrames((std::size_t(sampleRate) + 5) / 10)
    {
        // Sized by the header, so only for one whose layout is held to what the meter takes.
        if (!formatMeasurable(format, bits) || !layoutRefusal(channels, sampleRate).isEmpty())
            return;
        m_state.reset(ebur128_init(channels, sampleRate, MeterMode));
        if (!m_state)
            return;
        m_converted.resize(FramesPerRead * channels);
        m_blocks = std::make_shared<LoudnessBlocks>();
    }

    bool ok() const { return m_state != nullptr; }
    std::size_t frameBytes() const { return std::size_t(m_bits / 8) * m_channels; }

    // Hands the samples to the meter a hop at most at a time, so that the loudness of each hop
    // can be asked for at its end.
    bool add(const char *data, std::size_t frames)
    {
        const std::size_t sampleBytes = m_bits / 8;
        while (frames > 0) {
            const std::size_t now = std::min({frames, FramesPerRead, m_hopFrames - m_inHop});
            const std::size_t samples = now * m_channels;
            if (!addToMeter(data, now, samples))
                return false;
            m_frames += now;
            data += samples * sampleBytes;
            frames -= now;
            m_inHop += now;
            if (m_inHop == m_hopFrames) {
                m_inHop = 0;
                hopEnded();
            }
        }
        return true;
    }

    std::optional<TrackLoudness> result()
    {
        TrackLoudness track;
        track.loudness = gatedLoudness(m_blocks->counts, m_blocks->energies);
        track.peak = m_peak;
        track.seconds = double(m_frames) / double(m_sampleRate);
        track.blocks = std::move(m_blocks);
        return track;
    }

private:
    // The meter takes 16 and 32-bit integers and both floats as they lie in a wave on a
    // little-endian machine; the rest is converted here.
    bool addToMeter(const char *data, std::size_t frames, std::size_t samples)
    {
        const std::size_t bytes = samples * (m_bits / 8);
        if (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            if (m_format == WaveFormat::IntegerPcm && m_bits == 16) {
                const short *typed = copied<short>(data, bytes);
                notePeak(typed, samples, 32768.0);
                return ebur128_add_frames_short(m_state.get(), typed, frames) == EBUR128_SUCCESS;
            }
            if (m_format == WaveFormat::IntegerPcm && m_bits == 32) {
                const int *typed = copied<int>(data, bytes);
                notePeak(typed, samples, 2147483648.0);
                return ebur128_add_frames_int(m_state.get(), typed, frames) == EBUR128_SUCCESS;
            }
            if (m_format == WaveFormat::IeeeFloat && m_bits == 32) {
                const float *typed = copied<float>(data, bytes);
                notePeak(typed, samples, 1.0);
                return ebur128_add_frames_float(m_state.get(), typed, frames) == EBUR128_SUCCESS;
            }
        }
        for (std::size_t i = 0; i < samples; ++i)
            m_converted[i] = sampleAt(data + i * (m_bits / 8), m_format, m_bits);
        notePeak(m_converted.data(), samples, 1.0);
        return ebur128_add_frames_double(m_state.get(), m_converted.data(), frames)
               == EBUR128_SUCCESS;
    }

    // A NaN compares false both ways, so it never becomes the peak.
    template<typename Sample>
    void notePeak(const Sample *samples, std::size_t count, double fullScale)
    {
        Sample lowest = 0;
        Sample highest = 0;
        for (std::size_t i = 0; i < count; ++i) {
            lowest = samples[i] < lowest ? samples[i] : lowest;
            highest = samples[i] > highest ? samples[i] : highest;
        }
        m_peak = std::max(m_peak, std::max(-double(lowest), double(highest)) / fullScale);
    }

    // The bytes in the converted buffer, typed and aligned as the meter reads them.
    template<typename Sample>
    const Sample *copied(const char *data, std::size_t bytes)
    {
        std::memcpy(m_converted.data(), data, bytes);
        return reinterpret_cast<const Sample *>(m_converted.data());
    }

    // A block is four hops, so its energy is the mean of theirs: each hop's own is far cheaper
    // to ask the meter for than the whole block's.
    void hopEnded()
    {
        double loudness = 0.0;
        const bool measured =
            ebur128_loudness_window(m_state.get(), HopMs, &loudness) == EBUR128_SUCCESS;
        m_hopEnergies[m_hops % HopsPerBlock] =
            measured && std::isfinite(loudness) ? energyOf(loudness) : 0.0;
        if (++m_hops < HopsPerBlock)
            return;
        double energy = 0.0;
        for (const double hop : m_hopEnergies)
            energy += hop / HopsPerBlock;
        if (energy <= 0.0 || loudnessOf(energy) < AbsoluteGate)
            return;
        const std::size_t bin = binOf(loudnessOf(energy));
        ++m_blocks->counts[bin];
        m_blocks->energies[bin] += energy;
        m_blocks->first = std::min(m_blocks->first, bin);
        m_blocks->end = std::max(m_blocks->end, bin + 1);
    }

    quint16 m_format;
    quint16 m_bits;
    quint16 m_channels;
    quint32 m_sampleRate;
    std::size_t m_hopFrames;
    std::size_t m_inHop = 0;
    quint64 m_hops = 0;
    std::array<double, HopsPerBlock> m_hopEnergies{};
    std::unique_ptr<ebur128_state, FreeMeter> m_state;
    std::shared_ptr<LoudnessBlocks> m_blocks;
    std::vector<double> m_converted;
    quint64 m_frames = 0;
    double m_peak = 0.0;
};

} // namespace

QString loudnessRefusal(const QByteArray &path)
{
    const FileDescriptor file(openRegularFile(path));
    if (file.get() < 0)
        return {};
    const std::optional<WaveHeader> header = readWaveHeader(file.get());
    if (!header || !formatMeasurable(header->format, header->bitsPerSample))
        return {};
    return layoutRefusal(header->channels, header->sampleRate);
}

std::optional<TrackLoudness> measureWaveLoudness(const QByteArray &path)
{
    const FileDescriptor file(openRegularFile(path));
    if (file.get() < 0)
        return std::nullopt;
    const std::optional<WaveHeader> header = readWaveHeader(file.get());
    if (!header)
        return std::nullopt;
    Meter meter(header->format, header->bitsPerSample, header->channels, header->sampleRate);
    if (!meter.ok())
        return std::nullopt;
    const std::size_t frameBytes = meter.frameBytes();
    std::vector<char> buffer(FramesPerRead * frameBytes);
    quint64 offset = header->dataOffset;
    quint64 left = header->dataSize / frameBytes * frameBytes;
    while (left > 0) {
        const std::size_t wanted = std::size_t(std::min<quint64>(left, buffer.size()));
        const ssize_t got = readAtMost(file.get(), off_t(offset), buffer.data(), wanted);
        if (got <= 0)
            return std::nullopt;
        const std::size_t frames = std::size_t(got) / frameBytes;
        if (frames == 0 || !meter.add(buffer.data(), frames))
            return std::nullopt;
        offset += frames * frameBytes;
        left -= frames * frameBytes;
    }
    return meter.result();
}

std::optional<TrackLoudness> measureSamples(const QByteArray &samples, quint16 format,
                                            quint16 bitsPerSample, quint16 channels,
                                            quint32 sampleRate)
{
    Meter meter(format, bitsPerSample, channels, sampleRate);
    if (!meter.ok())
        return std::nullopt;
    if (!meter.add(samples.constData(), std::size_t(samples.size()) / meter.frameBytes()))
        return std::nullopt;
    return meter.result();
}
