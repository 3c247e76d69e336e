// Any bytes as an encoder's MP3. Its length counts only frames that lie whole in the file, so it
// is a real number of seconds no larger than the file can hold: no frame plays longer than about
// a millisecond per byte (8 kbit/s at the lowest sample rate). The check of a path finds the
// same length as the scan of the file.

#include <cmath>

#include "engine/media/durations.h"
#include "engine/media/mpeg_audio.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemoryFile file;
    const QByteArray &path = file.fill(data, size);
    const std::optional<MpegAudioLength> length = scanMpegAudio(file.descriptor());
    if (length) {
        FUZZ_CHECK(std::isfinite(length->seconds));
        FUZZ_CHECK(length->seconds >= 0);
        FUZZ_CHECK(length->seconds <= double(size) * 0.0011);
    }
    const std::optional<double> seconds = mp3Seconds(path);
    FUZZ_CHECK(seconds.has_value() == length.has_value());
    FUZZ_CHECK(!seconds || *seconds == length->seconds);
    return 0;
}
