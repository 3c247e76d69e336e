// Any bytes as a wave file. A header, when one is read, places its samples inside the file, and
// its length is a real number of seconds that the file's bytes can hold (no format plays fewer
// than one byte a second); the check of a path finds the same length as the reading of the file.

#include <cmath>

#include "engine/media/durations.h"
#include "engine/media/wave_header.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemoryFile file;
    const QByteArray &path = file.fill(data, size);
    const std::optional<WaveHeader> header = readWaveHeader(file.descriptor());
    const std::optional<double> seconds = header ? header->seconds() : std::nullopt;
    if (header) {
        FUZZ_CHECK(header->dataOffset >= 12);
        FUZZ_CHECK(header->dataOffset <= size);
        FUZZ_CHECK(header->dataSize <= size - header->dataOffset);
    }
    if (seconds) {
        FUZZ_CHECK(std::isfinite(*seconds));
        FUZZ_CHECK(*seconds >= 0);
        FUZZ_CHECK(*seconds <= double(size));
    }
    FUZZ_CHECK(waveSeconds(path) == seconds);
    return 0;
}
