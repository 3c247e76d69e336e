/*
 * Takes playing times from a wave's header or from a scan of an MP3's frames.
 */
#include "engine/media/durations.h"

#include <fcntl.h>

#include "engine/fs/file_descriptor.h"
#include "engine/media/mpeg_audio.h"
#include "engine/media/wave_header.h"

std::optional<double> waveSeconds(const QByteArray &path)
{
    const std::optional<WaveHeader> header = readWaveHeader(path);
    return header ? header->seconds() : std::nullopt;
}

std::optional<double> mp3Seconds(const QByteArray &path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; scanMpegAudio then
    // turns down whatever is not a regular file.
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
