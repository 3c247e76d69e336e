// Any bytes as a track list, looked up for waves named by whole and fractional track numbers; the
// first bytes, as a wave name and as a prefix, also go through the number's matching. A title
// becomes an MP3 name that stays in its directory and ends in ".mp3".

#include "engine/mp3_name_lookup.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemoryFile file;
    const QByteArray &list = file.fill(data, size);
    for (const QByteArray waveName : {"1.wav", "02.WAV", "7.5.wav", "Track 99.wav"}) {
        const QByteArray prefix =
            waveName.startsWith("Track") ? QByteArray("track ") : QByteArray();
        const std::optional<QString> title = LookupTrackTitle(list, waveName, prefix, {});
        if (!title)
            continue;
        const QByteArray fallback = defaultMp3Name(waveName);
        const QByteArray mp3Name = Mp3NameFromTitle(*title, fallback);
        FUZZ_CHECK(!mp3Name.contains('/'));
        FUZZ_CHECK(mp3Name == fallback
                   || QString::fromUtf8(mp3Name).endsWith(u".mp3", Qt::CaseInsensitive));
    }

    const QByteArray head(reinterpret_cast<const char *>(data),
                          qsizetype(std::min<size_t>(size, 64)));
    if (const std::optional<double> number = TrackNumber(head + ".wav", "Track", "_take"))
        FUZZ_CHECK(*number >= 1 && *number <= 99);
    TrackNumber("Track 12_take.wav", head, "_take");
    TrackNumber("Track 12_take.wav", "Track", head);
    return 0;
}
