// Any bytes as a settings file. What reads as settings must be written back so that it reads as
// the same settings: a value or a key that the writer cannot carry would change a user's settings
// at the next save.

#include <QBuffer>

#include "settings/plain_ini_format.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::optional<QSettings::SettingsMap> readFrom(const QByteArray &contents)
{
    QBuffer buffer;
    buffer.setData(contents);
    buffer.open(QIODevice::ReadOnly);
    QSettings::SettingsMap map;
    if (!readPlainIni(buffer, map))
        return std::nullopt;
    return map;
}

// Both maps, for the report of a broken round trip.
void printMap(const char *name, const QSettings::SettingsMap &map)
{
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry)
        std::fprintf(stderr, "%s: %s = %s\n", name,
                     entry.key().toUtf8().toPercentEncoding().constData(),
                     entry.value().toString().toUtf8().toPercentEncoding().constData());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<QSettings::SettingsMap> read =
        readFrom(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!read)
        return 0;
    QBuffer written;
    written.open(QIODevice::WriteOnly);
    FUZZ_CHECK(writePlainIni(written, *read));
    const std::optional<QSettings::SettingsMap> back = readFrom(written.data());
    FUZZ_CHECK(back);
    if (*back != *read) {
        printMap("read", *read);
        printMap("written and read back", *back);
    }
    FUZZ_CHECK(*back == *read);
    return 0;
}
