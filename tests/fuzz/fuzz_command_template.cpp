// Any bytes as an encoder template and the values of its placeholders (fields separated by the
// byte 0x1F: the template, then the wave's directory, the wave's name, the MP3's directory, its
// name, the bitrate, the title, the track number and the album). The expanded words, quoted for a
// shell, make one line, and without control characters split back into the same words; the
// reusing forms give what the plain ones give.
// As an album command, each word that holds %F comes once for each MP3, the others once.

#include <algorithm>

#include <QList>

#include "engine/command/command_template.h"
#include "engine/command/shell_quoting.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> fields =
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\x1f');
    const auto field = [&fields](qsizetype i) {
        return fields.value(i);
    };
    const QByteArray templateText = field(0);
    TemplateValues values;
    values.directory = field(1);
    values.waveName = field(2);
    values.mp3Directory = field(3);
    values.mp3Name = field(4);
    values.bitrate = field(5);
    values.title = field(6);
    values.trackNumber = field(7);
    values.album = field(8);

    const QByteArray expandedText = ExpandCommandTemplate(templateText, values);
    if (!templateText.contains('%'))
        FUZZ_CHECK(expandedText == templateText);

    const TemplateWords words = SplitCommandTemplate(templateText);
    if (!words.ok())
        return 0;
    const QList<QByteArray> expanded = ExpandTemplateWords(words, values);
    FUZZ_CHECK(expanded.size() == words.words.size());
    // A list that held longer words before is reused in place.
    QList<QByteArray> reused(expanded.size() + 1, QByteArray(64, 'x'));
    ExpandTemplateWordsInto(reused, words, values);
    FUZZ_CHECK(reused == expanded);

    const QList<QByteArray> mp3Paths{values.mp3Directory + values.mp3Name, values.waveName};
    const QList<QByteArray> album = ExpandAlbumCommandWords(words, values, mp3Paths);
    const auto repeated =
        std::count_if(words.words.cbegin(), words.words.cend(),
                      [](const QByteArray &word) { return word.contains(AlbumFilesPlaceholder); });
    FUZZ_CHECK(album.size() == words.words.size() + repeated * (mp3Paths.size() - 1));
    if (repeated == 0)
        FUZZ_CHECK(album == expanded);
    static_cast<void>(albumCommandProblem(words));

    const auto isControl = [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    };
    const QByteArray line = shellCommandLine(expanded);
    FUZZ_CHECK(std::none_of(line.cbegin(), line.cend(), isControl));
    // Words without control characters are quoted in plain single quotes, which the template's own
    // split reads as a shell does.
    if (std::none_of(expanded.cbegin(), expanded.cend(), [&](const QByteArray &word) {
            return std::any_of(word.cbegin(), word.cend(), isControl);
        })) {
        const TemplateWords again = SplitCommandTemplate(line);
        FUZZ_CHECK(again.ok());
        FUZZ_CHECK(again.words == expanded);
    }
    QByteArray appended = "prefix ";
    appendShellCommandLine(appended, expanded);
    FUZZ_CHECK(appended == "prefix " + line);
    return 0;
}
