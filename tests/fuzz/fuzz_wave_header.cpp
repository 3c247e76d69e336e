// Any bytes as a wave file: its length from the header, if any, is a real number of seconds that
// the file's bytes can hold (no format plays fewer than one byte a second).

#include <cmath>

#include "engine/encoded_output.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemoryFile file;
    if (const std::optional<double> seconds = waveSeconds(file.fill(data, size))) {
        FUZZ_CHECK(std::isfinite(*seconds));
        FUZZ_CHECK(*seconds >= 0);
        FUZZ_CHECK(*seconds <= double(size));
    }
    return 0;
}
