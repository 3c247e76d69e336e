#include "settings/plain_ini_format.h"

#include <optional>
#include <utility>

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringDecoder>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace {

// Inside the quoted form, each of these characters is written as a backslash and the letter in the
// same place of kEscapeLetters.
constexpr QByteArrayView kEscaped("\"\\\n\r\t");
constexpr QByteArrayView kEscapeLetters("\"\\nrt");

// The text a value stands for when it is in the quoted form: double quotes at both ends, and
// between them no bare quote and no backslash but those of kEscapeLetters.
std::optional<QByteArray> fromQuotedForm(QByteArrayView value)
{
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
        return std::nullopt;
    const QByteArrayView inner = value.sliced(1, value.size() - 2);
    QByteArray text;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (c == '"')
            return std::nullopt;
        if (c == '\\') {
            if (++i == inner.size())
                return std::nullopt;
            const qsizetype escape = kEscapeLetters.indexOf(inner[i]);
            if (escape < 0)
                return std::nullopt;
            c = kEscaped[escape];
        }
        text += c;
    }
    return text;
}

// Earlier releases wrote Qt's own INI syntax, which puts a backslash before every double quote and
// backslash and doubles a leading @ (the values that needed it were quoted as a whole, which
// fromQuotedForm reads the same way). A value wholly in that form, with no bare quote and no other
// backslash, is read as they meant it; hand-written text seldom is.
std::optional<QByteArray> fromEarlierForm(QByteArrayView value)
{
    QByteArray text;
    bool escaped = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"')
            return std::nullopt;
        if (c == '\\') {
            if (i + 1 == value.size() || (value[i + 1] != '"' && value[i + 1] != '\\'))
                return std::nullopt;
            c = value[++i];
            escaped = true;
        }
        text += c;
    }
    if (text.startsWith("@@")) {
        text.remove(0, 1);
        escaped = true;
    }
    if (!escaped)
        return std::nullopt;
    return text;
}

// The text that what follows a line's first `=` stands for.
QByteArray textOf(QByteArrayView written)
{
    const QByteArrayView value = written.trimmed();
    if (std::optional<QByteArray> text = fromQuotedForm(value))
        return *std::move(text);
    if (std::optional<QByteArray> text = fromEarlierForm(value))
        return *std::move(text);
    return value.toByteArray();
}

// The text as it is, unless a line cannot hold it or would read back as something else.
QByteArray valueFor(const QByteArray &text)
{
    if (!text.contains('\n') && !text.contains('\r') && textOf(text) == text)
        return text;
    QByteArray quoted = "\"";
    for (const char c : text) {
        const qsizetype escape = kEscaped.indexOf(c);
        if (escape >= 0)
            quoted += '\\';
        quoted += escape >= 0 ? kEscapeLetters[escape] : c;
    }
    return quoted + '"';
}

// The text of a key or a value. QString::fromUtf8 would drop a byte-order mark at its start, and
// the text would read back without it; only the file's own mark is not part of its text.
QString textFromUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// The key a setting's line gives under `section`, as QSettings takes it: parts separated by single
// slashes, none empty, and, as around a whole key, no blanks around a part. "[a/]" and " b =" then
// mean "a/b" whatever the line and the section header it came from, as the writer needs. Empty
// when the line names no key.
QString keyPath(QByteArrayView section, QByteArrayView key)
{
    QByteArrayList parts;
    const auto append = [&parts](QByteArrayView text) {
        for (const QByteArray &part : text.toByteArray().split('/')) {
            if (const QByteArray trimmed = part.trimmed(); !trimmed.isEmpty())
                parts.append(trimmed);
        }
    };
    append(section);
    const qsizetype sectionParts = parts.size();
    append(key);
    // A line of slashes alone names no key: it would give the section's last part, which may hold
    // the `=` that no key written on a line can.
    if (parts.size() == sectionParts)
        return {};
    return textFromUtf8(parts.join('/'));
}

// A line beginning so would read as a comment or a section header, or, on the first line, lose
// its byte-order mark; a slash in front, which keyPath drops, keeps it a setting.
bool needsLeadingSlash(QByteArrayView name)
{
    return name.startsWith(';') || name.startsWith('#') || name.startsWith('[')
           || name.startsWith("\xef\xbb\xbf");
}

} // namespace

bool readPlainIni(QIODevice &device, QSettings::SettingsMap &map)
{
    QByteArray contents = device.readAll();
    if (contents.startsWith("\xef\xbb\xbf"))
        contents.remove(0, 3);
    // A binary file or one in another encoding cannot be read without guessing at its values; a
    // line that is neither a section, a comment nor a setting says the file is not what it seems.
    if (contents.contains('\0') || !QByteArrayView(contents).isValidUtf8())
        return false;
    QSettings::SettingsMap read;
    QByteArrayView section;
    for (const QByteArray &rawLine : contents.split('\n')) {
        const QByteArrayView line = QByteArrayView(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.sliced(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            return false;
        const QString key = keyPath(section, line.first(equals));
        if (key.isEmpty())
            return false;
        read.insert(key, textFromUtf8(textOf(line.sliced(equals + 1))));
    }
    map = std::move(read);
    return true;
}

bool writePlainIni(QIODevice &device, const QSettings::SettingsMap &map)
{
    // QSettings hands the keys over sorted as a whole, so a section's keys need not be next to each
    // other, and keys outside any section must come before the first section header.
    QMap<QString, QList<std::pair<QString, QString>>> sections;
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        const qsizetype slash = entry.key().lastIndexOf(u'/');
        sections[slash < 0 ? QString() : entry.key().first(slash)].append(
            {entry.key().sliced(slash + 1), entry.value().toString()});
    }
    QByteArray contents;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (!section.key().isEmpty()) {
            if (!contents.isEmpty())
                contents += '\n';
            contents += '[' + section.key().toUtf8() + "]\n";
        }
        for (const auto &[key, text] : section.value()) {
            const QByteArray name = key.toUtf8();
            if (needsLeadingSlash(name))
                contents += '/';
            contents += name + '=' + valueFor(text.toUtf8()) + '\n';
        }
    }
    return device.write(contents) == contents.size();
}

QSettings::Format plainIniFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(u"ini"_s, readPlainIni, writePlainIni);
    return format;
}
