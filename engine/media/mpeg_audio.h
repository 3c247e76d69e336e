#pragma once

#include <QtGlobal>

#include <optional>

/// What the MPEG audio frames of a file hold, as counted frame by frame.
struct MpegAudioLength
{
    /// The frames of audio, a Xing, Info or VBRI header frame not among them.
    quint64 frames = 0;
    double seconds = 0;
};

/// Counts the MPEG audio frames (MPEG 1, 2 and 2.5, layers I to III) of the regular file open at
/// `descriptor`, read with pread(): after any ID3v2 tag at the start, up to an APE or ID3v1 tag
/// at the end, a frame counted only when it lies whole in the file. Junk between frames is
/// passed over; a frame found after it counts once the next frame's header confirms it. Nothing
/// when no frame is found.
std::optional<MpegAudioLength> scanMpegAudio(int descriptor);
