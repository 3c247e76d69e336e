// Any bytes as a track list, looked up for waves named by whole and fractional track numbers and
// counted; the first bytes, as a wave name and as a prefix, also go through the number's
// matching. The count is 1 to 99, and there is one whenever a whole number's line holds a title.
// A title becomes an MP3 name that stays in its directory and ends in ".mp3". A list of
// single-byte lines reads the same with its line feeds written as CR LF or as CR, as editors save
// it, and a track number is read alike on the short way for ASCII names and the long way.

#include <algorithm>
#include <array>

#include "engine/naming/mp3_names.h"
#include "engine/naming/track_list.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/memory_file.h"

namespace {

const std::array<QByteArray, 4> WaveNames{"1.wav", "02.WAV", "7.5.wav", "Track 99.wav"};

struct ListReading
{
    std::array<std::optional<QString>, 4> titles;
    std::optional<int> titleCount;

    bool operator==(const ListReading &) const = default;
};

ListReading readingOf(const QByteArray &list)
{
    ListReading reading;
    for (std::size_t i = 0; i < WaveNames.size(); ++i) {
        const QByteArray prefix = WaveNames[i].startsWith("Track") ? "track " : QByteArray();
        reading.titles[i] = LookupTrackTitle(list, WaveNames[i], prefix, {});
    }
    reading.titleCount = TrackListTitleCount(list);
    return reading;
}

// Whether the list's bytes stand for single-byte characters whatever their line ends: no NUL of
// UTF-16 or UTF-32, no UTF-16 byte-order mark, and no CR of its own.
bool hasSingleByteLines(QByteArrayView list)
{
    return !list.contains('\0') && !list.contains('\r') && !list.startsWith("\xff\xfe")
           && !list.startsWith("\xfe\xff");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemoryFile file;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const ListReading reading = readingOf(file.fill(data, size));
    if (reading.titleCount)
        FUZZ_CHECK(*reading.titleCount >= 1 && *reading.titleCount <= 99);
    for (std::size_t i = 0; i < WaveNames.size(); ++i) {
        const std::optional<QString> &title = reading.titles[i];
        if (!title)
            continue;
        if (!title->isEmpty() && !WaveNames[i].startsWith("7.5"))
            FUZZ_CHECK(reading.titleCount);
        const QByteArray fallback = defaultMp3Name(WaveNames[i]);
        const QByteArray mp3Name = Mp3NameFromTitle(*title, fallback);
        FUZZ_CHECK(!mp3Name.contains('/'));
        FUZZ_CHECK(mp3Name == fallback
                   || QString::fromUtf8(mp3Name).endsWith(u".mp3", Qt::CaseInsensitive));
    }

    if (hasSingleByteLines(bytes)) {
        for (const char *lineEnd : {"\r\n", "\r"}) {
            const QByteArray rewritten = QByteArray(bytes).replace('\n', lineEnd);
            FUZZ_CHECK(readingOf(file.fill(reinterpret_cast<const uint8_t *>(rewritten.constData()),
                                           size_t(rewritten.size())))
                       == reading);
        }
    }

    const QByteArray head = bytes.first(std::min<qsizetype>(bytes.size(), 64));
    if (const std::optional<double> number = TrackNumber(head + ".wav", "Track", "_take"))
        FUZZ_CHECK(*number >= 1 && *number <= 99);
    TrackNumber("Track 12_take.wav", head, "_take");
    TrackNumber("Track 12_take.wav", "Track", head);

    // Names in ASCII take a shortcut that compares bytes; a prefix that only a decoding matches
    // ignoring case ("é" to "É") sends the same name the long way, which must agree.
    if (std::all_of(head.cbegin(), head.cend(), [](char c) { return (c & 0x80) == 0; })) {
        for (const QByteArray &suffix : {QByteArray("_take"), QByteArray(".WAV"), QByteArray()}) {
            const QByteArray name = head + suffix + ".wav";
            FUZZ_CHECK(TrackNumber("E" + name, "e", suffix)
                       == TrackNumber("\xc3\x89" + name, "\xc3\xa9", suffix));
        }
    }
    return 0;
}
