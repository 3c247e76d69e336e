/*
 * Turns an encoder template into the words of a command, and words into a line for a shell. The
 * template is split first, by blanks, quotes and backslashes, and placeholders are filled inside
 * the finished words afterwards, so a blank or quote in a file name cannot break a word in two. A
 * failed split travels as an error text beside an empty word list, which the later steps pass
 * through unchanged. The quoting half is separate: it works on finished words and knows nothing of
 * placeholders.
 */
#include "engine/command_template.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "process/short_path.h"

using namespace Qt::StringLiterals;

namespace {

// Whole kbit/s from a bit/s text, done on the digits so that no length of text can overflow.
QByteArray kilobitsFromBitrate(const QByteArray &bitrate)
{
    // Only the leading digits count: "128000x" reads as 128000, and a text that starts with
    // anything else gives an empty result.
    qsizetype digits = 0;
    while (digits < bitrate.size() && bitrate[digits] >= '0' && bitrate[digits] <= '9')
        ++digits;
    if (digits == 0)
        return {};
    qsizetype first = 0;
    // Stops before the last digit, so "000" keeps one zero and still gives "0".
    while (first < digits - 1 && bitrate[first] == '0')
        ++first;
    if (digits - first <= 3)
        return QByteArrayLiteral("0");
    // Dropping three digits divides by 1000 and rounds down: "0192500" has 7 digits, one of them a
    // leading zero, so the 3 digits from index 1 are left, "192".
    return bitrate.mid(first, digits - first - 3);
}

// A carriage return is not a blank here; it stays part of its word.
bool isTemplateBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Looked up for every byte of every word a dry run prints, so a table rather than a search.
constexpr std::array<bool, 256> ShellSafeBytes = [] {
    std::array<bool, 256> safe{};
    for (int c = 'A'; c <= 'Z'; ++c)
        safe[std::size_t(c)] = safe[std::size_t(c - 'A' + 'a')] = true;
    for (int c = '0'; c <= '9'; ++c)
        safe[std::size_t(c)] = true;
    // The string_view leaves out the literal's closing null, which a loop over the bare literal
    // would mark as safe.
    for (const char c : std::string_view("_@%+=:,./-"))
        safe[static_cast<unsigned char>(c)] = true;
    return safe;
}();

bool isShellSafe(char c)
{
    // Where char is signed, a byte from 0x80 up would be a negative index without the cast. Such
    // bytes are not in the table, so a word with UTF-8 letters gets quoted.
    return ShellSafeBytes[static_cast<unsigned char>(c)];
}

QByteArray singleQuoted(const QByteArray &word)
{
    QByteArray quoted;
    quoted.reserve(word.size() + 2);
    quoted += '\'';
    for (const char c : word) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += QByteArrayLiteral("'\\''");
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

bool isControl(char c)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and count as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The word as $'...': newline, tab and carriage return by name, the other control characters as
// three octal digits, an escape that ends at the same place in bash, zsh and ksh whatever follows.
QByteArray ansiCQuoted(const QByteArray &word)
{
    QByteArray quoted;
    quoted.reserve(word.size() + 8);
    quoted += "$'";
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (isControl(c)) {
            quoted += '\\';
            // Escape, 0x1B or 27, gives the digits 0, 3 and 3, so \033.
            quoted += char('0' + (byte >> 6));
            quoted += char('0' + ((byte >> 3) & 7));
            quoted += char('0' + (byte & 7));
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

} // namespace

// Makes one pass over the template and does not scan what it inserts, so a wave named "a%b.wav"
// keeps its percent sign.
QByteArray ExpandCommandTemplate(const QByteArray &templateText, const TemplateValues &values)
{
    // Most words of a template hold no placeholder; they are shared, not copied.
    if (!templateText.contains('%'))
        return templateText;
    // Without an MP3 directory of its own, the MP3 goes beside the wave file.
    const QByteArray &mp3Directory =
        values.mp3Directory.isEmpty() ? values.directory : values.mp3Directory;
    QByteArray result;
    result.reserve(templateText.size() + 2 * (values.directory.size() + values.waveName.size())
                   + mp3Directory.size() + values.mp3Name.size());
    const qsizetype size = templateText.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = templateText[i];
        // A percent sign at the very end has no letter after it and is kept.
        if (c != '%' || i + 1 >= size) {
            result += c;
            continue;
        }
        switch (templateText[i + 1]) {
        case 'w':
            result.append(values.directory).append(values.waveName);
            break;
        case 'W':
            result += ShortPath(values.directory + values.waveName);
            break;
        case 'b':
            result += values.bitrate;
            break;
        case 'k':
            result += kilobitsFromBitrate(values.bitrate);
            break;
        case 'p':
            result += values.directory;
            break;
        case 'P':
            result += ShortPath(values.directory);
            break;
        case 'o':
            result += mp3Directory;
            break;
        case 'm':
            result.append(mp3Directory).append(values.mp3Name);
            break;
        case 'M':
            result += values.mp3Name;
            break;
        case 't':
            result += values.title;
            break;
        case 'n':
            result += values.trackNumber;
            break;
        case 'a':
            result += values.album;
            break;
        default:
            // Not a placeholder: the percent sign stays, and the next character may still begin
            // one ("%%w").
            result += c;
            continue;
        }
        // Steps over the placeholder's letter; the default case skips this with its continue.
        ++i;
    }
    return result;
}

// The fields not given here stay empty: %o and %m fall back to the wave's directory, and %t, %n
// and %a expand to nothing.
QByteArray ExpandCommandTemplate(const QByteArray &templateText, const QByteArray &directory,
                                 const QByteArray &waveName, const QByteArray &mp3Name,
                                 const QByteArray &bitrate)
{
    TemplateValues values;
    values.directory = directory;
    values.waveName = waveName;
    values.mp3Name = mp3Name;
    values.bitrate = bitrate;
    return ExpandCommandTemplate(templateText, values);
}

// Quoted and bare pieces that touch form one word: x "a b"c '' gives three words, x, a bc and an
// empty one. On an error no words are returned, not even those already complete.
TemplateWords SplitCommandTemplate(const QByteArray &text)
{
    TemplateWords split;
    QByteArray word;
    bool inWord = false; // a quoted empty text is a word too
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        if (isTemplateBlank(c)) {
            if (inWord)
                split.words.append(std::exchange(word, {}));
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (++i >= size)
                return {{}, u"The encoder template ends in a backslash."_s};
            word += text[i];
        } else if (c == '\'') {
            const qsizetype close = text.indexOf('\'', i + 1);
            if (close < 0)
                return {{}, u"Unbalanced single quote in the encoder template."_s};
            word += text.mid(i + 1, close - i - 1);
            // Leaves i on the closing quote, which the loop then steps past.
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= size)
                    return {{}, u"Unbalanced double quote in the encoder template."_s};
                if (text[i] == '"')
                    break;
                // Inside double quotes the backslash is dropped before any character, so "\n"
                // gives the letter n.
                if (text[i] == '\\' && ++i >= size)
                    return {{}, u"Unbalanced double quote in the encoder template."_s};
                word += text[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        split.words.append(word);
    return split;
}

// The error comes first because a failed split has no words either and would otherwise be reported
// as an empty template.
QString TemplateWords::cannotRunReason() const
{
    if (!ok())
        return error;
    return words.isEmpty() ? u"The encoder template is empty."_s : QString();
}

QList<QByteArray> ExpandTemplateWords(const TemplateWords &words, const TemplateValues &values)
{
    // Works on a copy, so one split serves many files. A word that expands to nothing stays as an
    // empty argument.
    QList<QByteArray> expanded = words.words;
    for (QByteArray &word : expanded)
        word = ExpandCommandTemplate(word, values);
    return expanded;
}

TemplateWords BuildEncoderCommand(const QByteArray &templateText, const QByteArray &directory,
                                  const QByteArray &waveName, const QByteArray &mp3Name,
                                  const QByteArray &bitrate)
{
    TemplateWords command = SplitCommandTemplate(templateText);
    TemplateValues values;
    values.directory = directory;
    values.waveName = waveName;
    values.mp3Name = mp3Name;
    values.bitrate = bitrate;
    // Only the words are replaced; an error from the split stays in the result for the caller to
    // check.
    command.words = ExpandTemplateWords(command, values);
    return command;
}

QByteArray shellQuote(const QByteArray &word, ShellQuoting quoting)
{
    if (word.isEmpty())
        return QByteArrayLiteral("''");
    if (std::all_of(word.begin(), word.end(), isShellSafe))
        return word;
    // With other quoting, a newline stays as it is inside single quotes and the command spans
    // lines.
    if (quoting == ShellQuoting::OneLine && std::any_of(word.begin(), word.end(), isControl))
        return ansiCQuoted(word);
    return singleQuoted(word);
}

QByteArray shellCommandLine(const QList<QByteArray> &words, ShellQuoting quoting)
{
    qsizetype size = 0;
    // Room for two quotes and a space per word; escapes may still make the line grow.
    for (const QByteArray &word : words)
        size += word.size() + 3;
    QByteArray line;
    line.reserve(size);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QByteArray &word = words[i];
        if (i > 0)
            line += ' ';
        // all_of is true for an empty word, which would then vanish from the line instead of
        // showing as ''.
        const bool safe = !word.isEmpty() && std::all_of(word.cbegin(), word.cend(), isShellSafe);
        // In first place a bare NAME=value would be taken as a variable assignment; a word that
        // needs quotes anyway gets them from shellQuote.
        if (safe && (i > 0 || !word.contains('=')))
            line += word;
        else if (safe)
            line += singleQuoted(word);
        else
            line += shellQuote(word, quoting);
    }
    return line;
}
