#pragma once

#include <QByteArray>

#include <optional>

/// The playing time in seconds of a wave file, from its header (see WaveHeader::seconds): nothing
/// when the header does not tell, as for compressed formats.
std::optional<double> waveSeconds(const QByteArray &path);

/// The playing time in seconds of the MPEG audio in `path`, from the frames it holds whole (see
/// scanMpegAudio), whatever an encoder's header frame claims; nothing when it holds none.
std::optional<double> mp3Seconds(const QByteArray &path);
/// The same of the file open as `descriptor`.
std::optional<double> mp3Seconds(int descriptor);
