#pragma once

// Wave files made for a test, and a look at the MP3s an encoder made of them.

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

/// MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, silent), at least `bytes` of them and at least
/// one: what an MP3 holds for a proof of its length to find.
inline QByteArray mpegAudio(qsizetype bytes)
{
    QByteArray frame("\xff\xfb\x90\x00", 4);
    frame.resize(417, '\0');
    QByteArray audio = frame;
    while (audio.size() < bytes)
        audio += frame;
    return audio;
}

/// Whether `mp3` holds MPEG audio right after its ID3v2 tag, if it has one.
inline bool startsWithMpegAudio(const QByteArray &mp3)
{
    qsizetype at = 0;
    if (mp3.startsWith("ID3") && mp3.size() >= 10) {
        const auto byte = [&mp3](int i) {
            return quint32(quint8(mp3[i]) & 0x7f);
        };
        at = 10 + qsizetype(byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    }
    return at + 1 < mp3.size() && quint8(mp3[at]) == 0xff && (quint8(mp3[at + 1]) & 0xe0) == 0xe0;
}
