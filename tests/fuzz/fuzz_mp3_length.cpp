// Any bytes as an encoder's MP3: its length, if any, is a real number of seconds.

#include <cmath>

#include "engine/encoded_output.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemoryFile file;
    if (const std::optional<double> seconds = mp3Seconds(file.fill(data, size))) {
        FUZZ_CHECK(std::isfinite(*seconds));
        FUZZ_CHECK(*seconds >= 0);
    }
    return 0;
}
