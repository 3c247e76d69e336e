#include "engine/naming/track_list.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocale>
#include <QStringConverter>
#include <QStringDecoder>

#include "engine/fs/file_descriptor.h"
#include "engine/fs/native_path.h"
#include "engine/naming/mp3_names.h"
#include "engine/walk/directory_listing.h"
#include "text/number_text.h"

using namespace Qt::StringLiterals;

namespace {

// Far more than any list of 99 titles; it keeps a file that is not a track list from being read
// without end.
constexpr qsizetype ReadLimit = 1 << 20;

// A list saved as UTF-16 without a byte-order mark, as some editors do, shows itself by a NUL in
// every other byte: the high byte of Latin text. Read that way, as bytes, its NULs would cut the
// MP3's name short.
std::optional<QStringConverter::Encoding> unmarkedUtf16(QByteArrayView data)
{
    constexpr qsizetype Sample = 512;
    const qsizetype pairs = qMin(data.size(), Sample) / 2;
    if (pairs < 2)
        return std::nullopt;
    qsizetype evenNuls = 0;
    qsizetype oddNuls = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        evenNuls += data[2 * i] == '\0';
        oddNuls += data[2 * i + 1] == '\0';
    }
    // Most characters of a track list are Latin; a few others may have no NUL at all.
    if (evenNuls == 0 && oddNuls * 4 >= pairs * 3)
        return QStringConverter::Utf16LE;
    if (oddNuls == 0 && evenNuls * 4 >= pairs * 3)
        return QStringConverter::Utf16BE;
    return std::nullopt;
}

// The list's encoding when its bytes tell it: by a byte-order mark, or as unmarked UTF-16.
std::optional<QStringConverter::Encoding> listEncoding(QByteArrayView data)
{
    if (const auto marked = QStringConverter::encodingForData(data))
        return marked;
    return unmarkedUtf16(data);
}

// The track list at `path`, open for reading, or -1. Non-blocking, so that a FIFO in the list's
// place cannot hold up the run at the open; through a link only as the listing rules follow one.
int openList(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray directoryPath = slash < 0    ? QByteArray(".")
                                     : slash == 0 ? QByteArray("/")
                                                  : path.left(slash);
    const FileDescriptor directory(
        ::open(directoryPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return -1;
    const char *name = path.constData() + slash + 1;
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    const int file = ::openat(directory.get(), name, flags | O_NOFOLLOW);
    if (file >= 0 || errno != ELOOP)
        return file;
    return mayFollowLinkAt(directory.get(), name) ? ::openat(directory.get(), name, flags) : -1;
}

// The bytes of the list up to the end of line `lineCount`, or up to its end when its lines are
// not single bytes wide (UTF-16, UTF-32). Empty when it cannot be read.
std::optional<QByteArray> readListStart(const QByteArray &path, int lineCount)
{
    const FileDescriptor file(openList(path));
    if (file.get() < 0)
        return std::nullopt;
    struct stat status;
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;

    QByteArray data;
    std::optional<bool> byteWide; // known once the first bytes show the encoding
    qsizetype scanned = 0;
    int lineEnds = 0;
    bool afterCarriageReturn = false;
    char chunk[4096];
    while (data.size() < ReadLimit) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return data;
        data.append(chunk, qsizetype(got));
        if (!byteWide && data.size() >= 4) {
            const auto encoding = listEncoding(data);
            byteWide = !encoding || *encoding == QStringConverter::Utf8;
        }
        if (!byteWide || !*byteWide)
            continue;
        for (; scanned < data.size(); ++scanned) {
            const char c = data[scanned];
            if (c == '\n' && afterCarriageReturn) {
                afterCarriageReturn = false;
                continue;
            }
            afterCarriageReturn = c == '\r';
            if ((c == '\r' || c == '\n') && ++lineEnds == lineCount) {
                data.truncate(scanned + 1);
                return data;
            }
        }
    }
    return std::nullopt;
}

QString decodeWindows1252(QByteArrayView bytes)
{
    // 0x80 to 0x9F; the five codes the code page leaves free map to the C1 controls, as Windows
    // does.
    static constexpr char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = QChar(byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : char16_t(byte));
    }
    return text;
}

QString decodeList(const QByteArray &data)
{
    if (const auto encoding = listEncoding(data)) {
        QStringDecoder decoder(*encoding);
        return decoder(data);
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(data);
    if (utf8.hasError())
        return decodeWindows1252(data);
    return text;
}

// Line `number` (from 1), which ends at CR LF, CR or LF; empty when the text has fewer lines.
std::optional<QString> lineOf(const QString &text, int number)
{
    qsizetype start = 0;
    for (int line = 1;; ++line) {
        if (start >= text.size())
            return std::nullopt;
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        if (line == number)
            return text.mid(start, end - start);
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size()
            && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
}

QString trimmedOfSpaces(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.mid(first, last - first);
}

// The bytes upper-cased, to compare ignoring case. A byte that is not part of valid UTF-8 becomes
// a lone surrogate of its own (U+DC80 to U+DCFF), which no valid UTF-8 decodes to: two byte strings
// that differ never read alike, as they would with replacement characters. Only the valid runs are
// upper-cased; QString's case mapping would turn a lone surrogate into a replacement character.
QString upperComparable(QByteArrayView bytes)
{
    if (bytes.isValidUtf8())
        return QString::fromUtf8(bytes).toUpper();
    QString text;
    qsizetype runStart = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (at + length <= bytes.size() && bytes.sliced(at, length).isValidUtf8()) {
            at += length;
            continue;
        }
        text += QString::fromUtf8(bytes.sliced(runStart, at - runStart)).toUpper();
        text += QChar(char16_t(0xDC00 + lead));
        runStart = ++at;
    }
    return text + QString::fromUtf8(bytes.sliced(runStart)).toUpper();
}

// The same as below for names that are ASCII, as nearly all are: there, upper-casing is ASCII's
// own, so comparing bytes ignoring case gives the same answer without decoding anything.
std::optional<double> asciiTrackNumber(QByteArrayView base, QByteArrayView prefix,
                                       QByteArrayView suffix)
{
    const auto equalIgnoringCase = [](QByteArrayView left, QByteArrayView right) {
        return left.compare(right, Qt::CaseInsensitive) == 0;
    };
    if (suffix.size() >= 4 && equalIgnoringCase(suffix.last(4), ".WAV"))
        suffix.chop(4);
    if (equalIgnoringCase(suffix, "WAV"))
        suffix = {};
    if (base.size() < prefix.size() + suffix.size() + 1
        || !equalIgnoringCase(base.first(prefix.size()), prefix)
        || !equalIgnoringCase(base.last(suffix.size()), suffix))
        return std::nullopt;
    const QByteArrayView numberText =
        base.sliced(prefix.size(), base.size() - prefix.size() - suffix.size());
    const std::optional<double> number = readLeadingNumber(QString::fromLatin1(numberText));
    if (!number || *number < 1 || *number > 99)
        return std::nullopt;
    return number;
}

} // namespace

std::optional<double> TrackNumber(const QByteArray &waveName, const QByteArray &prefix,
                                  const QByteArray &suffix)
{
    if (const QByteArrayView base = waveBaseName(waveName);
        isAscii(base) && isAscii(prefix) && isAscii(suffix))
        return asciiTrackNumber(base, prefix, suffix);
    // The name is compared upper-cased throughout, and cut by the upper-cased lengths, so that a
    // letter whose upper case is longer cannot shift the number text.
    const QString base = upperComparable(waveBaseName(waveName));
    QString upperSuffix = upperComparable(suffix);
    if (upperSuffix.endsWith(u".WAV"_s))
        upperSuffix.chop(4);
    if (upperSuffix == u"WAV"_s)
        upperSuffix.clear();
    const QString upperPrefix = upperComparable(prefix);
    if (!base.endsWith(upperSuffix) || !base.startsWith(upperPrefix))
        return std::nullopt;
    if (base.size() < upperPrefix.size() + upperSuffix.size() + 1)
        return std::nullopt;

    const QStringView numberText = QStringView(base).mid(
        upperPrefix.size(), base.size() - upperPrefix.size() - upperSuffix.size());
    const std::optional<double> number = readLeadingNumber(numberText);
    if (!number || *number < 1 || *number > 99)
        return std::nullopt;
    return number;
}

namespace {

// The title a line of the list holds for track `number`: without the blanks around it, nor the
// "N." marker in front of it that some lists carry.
QString titleOnLine(const QString &line, double number)
{
    QString title = trimmedOfSpaces(line);
    const QString marker = QString::number(number, 'f', QLocale::FloatingPointShortest) + u'.';
    if (title.startsWith(marker))
        title.remove(0, marker.size());
    return trimmedOfSpaces(title);
}

// The title on the line of track `number` of the list at `translationFile`.
std::optional<QString> titleOfTrack(const QByteArray &translationFile, double number)
{
    const int lineNumber = int(std::floor(number));
    const std::optional<QByteArray> data = readListStart(translationFile, lineNumber);
    if (!data)
        return std::nullopt;
    const std::optional<QString> line = lineOf(decodeList(*data), lineNumber);
    return line ? std::optional(titleOnLine(*line, number)) : std::nullopt;
}

} // namespace

std::optional<QString> LookupTrackTitle(const QByteArray &translationFile,
                                        const QByteArray &waveName, const QByteArray &prefix,
                                        const QByteArray &suffix)
{
    const std::optional<double> number = TrackNumber(waveName, prefix, suffix);
    return number ? titleOfTrack(translationFile, *number) : std::nullopt;
}

std::optional<QString> LookupTrackTitle(const QByteArray &directory, const QByteArray &listName,
                                        const QByteArray &waveName, const QByteArray &prefix,
                                        const QByteArray &suffix)
{
    // Most waves of a large tree have no track number: they need no path to a list.
    const std::optional<double> number = TrackNumber(waveName, prefix, suffix);
    return number ? titleOfTrack(directory + listName, *number) : std::nullopt;
}

std::optional<int> TrackListTitleCount(const QByteArray &translationFile)
{
    constexpr int MostTracks = 99;
    const std::optional<QByteArray> data = readListStart(translationFile, MostTracks);
    if (!data)
        return std::nullopt;
    const QString text = decodeList(*data);
    int titles = 0;
    for (int number = 1; number <= MostTracks; ++number) {
        const std::optional<QString> line = lineOf(text, number);
        if (!line)
            break;
        titles += !titleOnLine(*line, number).isEmpty();
    }
    return titles > 0 ? std::optional(titles) : std::nullopt;
}
