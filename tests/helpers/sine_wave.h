#pragma once

#include <QByteArray>

#include <cmath>
#include <numbers>

#include "tests/helpers/little_endian.h"

/// The sample rate of sineWave's files.
inline constexpr quint32 SineWaveRate = 8000;

/// A 16-bit PCM wave file of a 440 Hz tone at 8 kHz, `seconds` long. Three channels make a
/// header that lame refuses.
inline QByteArray sineWave(double seconds, quint16 channels = 1)
{
    const auto frames = quint32(seconds * SineWaveRate);
    QByteArray samples;
    for (quint32 i = 0; i < frames; ++i) {
        const double phase = 2 * std::numbers::pi * 440 * i / SineWaveRate;
        for (quint16 c = 0; c < channels; ++c)
            samples += littleEndian16(quint16(qint16(std::lround(8000 * std::sin(phase)))));
    }
    const quint16 blockAlign = quint16(2 * channels);
    return "RIFF" + littleEndian32(quint32(36 + samples.size())) + "WAVEfmt " + littleEndian32(16)
           + littleEndian16(1) + littleEndian16(channels) + littleEndian32(SineWaveRate)
           + littleEndian32(SineWaveRate * blockAlign) + littleEndian16(blockAlign)
           + littleEndian16(16) + "data" + littleEndian32(quint32(samples.size())) + samples;
}
