#include "engine/command/command_template.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include <QStringList>
#include <QVarLengthArray>

#include "process/short_path.h"

using namespace Qt::StringLiterals;

namespace {

// Whole kbit/s from a bit/s text, done on the digits so that no length of text can overflow.
QByteArrayView kilobitsFromBitrate(const QByteArray &bitrate)
{
    qsizetype digits = 0;
    while (digits < bitrate.size() && bitrate[digits] >= '0' && bitrate[digits] <= '9')
        ++digits;
    if (digits == 0)
        return {};
    qsizetype first = 0;
    while (first < digits - 1 && bitrate[first] == '0')
        ++first;
    if (digits - first <= 3)
        return "0";
    return QByteArrayView(bitrate).sliced(first, digits - first - 3);
}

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
    for (const char c : std::string_view("_@%+=:,./-"))
        safe[static_cast<unsigned char>(c)] = true;
    return safe;
}();

// Looked up at every percent sign of every word a run expands.
constexpr std::array<bool, 256> PlaceholderLetters = [] {
    std::array<bool, 256> letters{};
    for (qsizetype i = 0; i < TemplatePlaceholders.size(); ++i)
        letters[static_cast<unsigned char>(TemplatePlaceholders[i])] = true;
    return letters;
}();

bool isAllShellSafe(QByteArrayView word)
{
    for (const char c : word) {
        if (!ShellSafeBytes[static_cast<unsigned char>(c)])
            return false;
    }
    return true;
}

QByteArray singleQuoted(const QByteArray &word)
{
    QByteArray quoted;
    quoted.reserve(word.size() + 2);
    quoted += '\'';
    for (const char c : word) {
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
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Three octal digits, an escape of printf that ends at the same place whatever follows.
void appendOctal(QByteArray &text, char c)
{
    const auto byte = static_cast<unsigned char>(c);
    text += '\\';
    text += char('0' + (byte >> 6));
    text += char('0' + ((byte >> 3) & 7));
    text += char('0' + (byte & 7));
}

// The word in single quotes, with each run of control characters outside them, made by printf:
// POSIX, unlike $'...', which dash (Debian's sh) takes for a dollar and a quoted word. A command
// substitution drops the newlines its output ends with, so a word that holds one is not quoted
// here.
QByteArray printfQuoted(const QByteArray &word)
{
    QByteArray quoted;
    quoted.reserve(word.size() + 16);
    for (qsizetype from = 0; from < word.size();) {
        const bool control = isControl(word[from]);
        qsizetype to = from;
        while (to < word.size() && isControl(word[to]) == control)
            ++to;
        if (control) {
            quoted += "\"$(printf '";
            for (qsizetype i = from; i < to; ++i)
                appendOctal(quoted, word[i]);
            quoted += "')\"";
        } else {
            quoted += singleQuoted(word.sliced(from, to - from));
        }
        from = to;
    }
    return quoted;
}

// The text as a format that printf writes back as it is: its backslashes and percent signs
// doubled, its control characters as octal escapes.
QByteArray printfFormat(QByteArrayView text)
{
    QByteArray format;
    format.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '\\' || c == '%') {
            format += c;
            format += c;
        } else if (isControl(c)) {
            appendOctal(format, c);
        } else {
            format += c;
        }
    }
    return format;
}

// Pieces are gathered first and copied once, into a buffer grown once: a run expands every word
// of every file and prints a line for each, and growing a byte array piece by piece costs more
// than the copying.
using Pieces = QVarLengthArray<QByteArrayView, 16>;

// Writes the pieces into `bytes` from `start` on, which ends after them.
void writePieces(QByteArray &bytes, qsizetype start, const Pieces &pieces)
{
    qsizetype total = start;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    bytes.resize(total);
    char *out = bytes.data() + start;
    for (const QByteArrayView piece : pieces) {
        std::memcpy(out, piece.data(), std::size_t(piece.size()));
        out += piece.size();
    }
}

// Appends the words joined by blanks, each one that needs it quoted by `quote`.
void appendQuotedWords(QByteArray &line, const QList<QByteArray> &words,
                       QByteArray (*quote)(const QByteArray &))
{
    Pieces pieces;
    QVarLengthArray<QByteArray, 4> quoted;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QByteArray &word = words[i];
        if (i > 0)
            pieces.append(" ");
        const bool safe = !word.isEmpty() && isAllShellSafe(word);
        // In first place a bare NAME=value would be taken as a variable assignment; a word that
        // needs quotes anyway gets them from `quote`.
        if (safe && (i > 0 || !word.contains('='))) {
            pieces.append(word);
            continue;
        }
        quoted.append(safe ? singleQuoted(word) : quote(word));
        pieces.append(std::as_const(quoted).last());
    }
    writePieces(line, line.size(), pieces);
}

} // namespace

void ExpandCommandTemplateInto(QByteArray &expanded, const QByteArray &templateText,
                               const TemplateValues &values)
{
    // Most words of a template hold no placeholder; they are shared, not copied.
    const char *const text = templateText.constData();
    const qsizetype size = templateText.size();
    const char *percent = static_cast<const char *>(std::memchr(text, '%', std::size_t(size)));
    if (!percent) {
        // From file to file it is the same word: taking it again would only count its
        // references up and down, atomically, for every word of every file.
        if (!expanded.isSharedWith(templateText))
            expanded = templateText;
        return;
    }
    const QByteArrayView mp3Directory =
        values.mp3Directory.isEmpty() ? values.directory : values.mp3Directory;
    Pieces pieces;
    // Values made for this expansion only. The pieces point at their bytes, which stay where they
    // are when the list grows and moves its arrays.
    QVarLengthArray<QByteArray, 2> made;
    auto add = [&pieces](QByteArrayView piece) {
        if (!piece.isEmpty())
            pieces.append(piece);
    };
    auto nextPercent = [text, size](qsizetype from) {
        const void *found =
            from < size ? std::memchr(text + from, '%', std::size_t(size - from)) : nullptr;
        return found ? static_cast<const char *>(found) - text : size;
    };
    auto namesTheMp3 = [text, size](qsizetype at) {
        return at + 3 < size && text[at + 2] == '%' && text[at + 3] == 'M';
    };
    qsizetype literalStart = 0;
    for (qsizetype i = percent - text; i + 1 < size;) {
        const char letter = text[i + 1];
        // Any other character is no placeholder: the percent sign stays, and the next character
        // may still begin one ("%%w").
        if (!PlaceholderLetters[static_cast<unsigned char>(letter)]) {
            i = nextPercent(i + 1);
            continue;
        }
        add(QByteArrayView(text + literalStart, i - literalStart));
        switch (letter) {
        case 'w':
            add(values.directory);
            add(values.waveName);
            break;
        case 'W':
            made.append(ShortPath(values.directory + values.waveName));
            add(std::as_const(made).last());
            break;
        case 'b':
            add(values.bitrate);
            break;
        case 'k':
            add(kilobitsFromBitrate(values.bitrate));
            break;
        // The directory followed by the MP3's name ("%p%M", "%P%M") names the MP3 where it is
        // written, as templates of old have it: that is %o's directory, the wave's own unless
        // the MP3s go to a tree of their own.
        case 'p':
            add(namesTheMp3(i) ? mp3Directory : QByteArrayView(values.directory));
            break;
        case 'P':
            made.append(ShortPath(namesTheMp3(i) ? mp3Directory.toByteArray() : values.directory));
            add(std::as_const(made).last());
            break;
        case 'o':
            add(mp3Directory);
            break;
        case 'm':
            add(mp3Directory);
            add(values.mp3Name);
            break;
        case 'M':
            add(values.mp3Name);
            break;
        case 't':
            add(values.title);
            break;
        case 'n':
            add(values.trackNumber);
            break;
        case 'a':
            add(values.album);
            break;
        }
        literalStart = i + 2;
        i = nextPercent(literalStart);
    }
    add(QByteArrayView(text + literalStart, size - literalStart));

    // What it held before is written over.
    writePieces(expanded, 0, pieces);
}

QByteArray ExpandCommandTemplate(const QByteArray &templateText, const TemplateValues &values)
{
    QByteArray expanded;
    ExpandCommandTemplateInto(expanded, templateText, values);
    return expanded;
}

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

TemplateWords SplitCommandTemplate(const QByteArray &text, QStringView subject)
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
                return {{}, u"The %1 ends in a backslash."_s.arg(subject)};
            word += text[i];
        } else if (c == '\'') {
            const qsizetype close = text.indexOf('\'', i + 1);
            if (close < 0)
                return {{}, u"Unbalanced single quote in the %1."_s.arg(subject)};
            word += text.mid(i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= size)
                    return {{}, u"Unbalanced double quote in the %1."_s.arg(subject)};
                if (text[i] == '"')
                    break;
                if (text[i] == '\\' && ++i >= size)
                    return {{}, u"Unbalanced double quote in the %1."_s.arg(subject)};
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

QString TemplateWords::cannotRunReason() const
{
    if (!ok())
        return error;
    return words.isEmpty() ? u"The encoder template is empty."_s : QString();
}

QList<QByteArray> ExpandTemplateWords(const TemplateWords &words, const TemplateValues &values)
{
    QList<QByteArray> expanded;
    ExpandTemplateWordsInto(expanded, words, values);
    return expanded;
}

void ExpandTemplateWordsInto(QList<QByteArray> &expanded, const TemplateWords &words,
                             const TemplateValues &values)
{
    expanded.resize(words.words.size());
    for (qsizetype i = 0; i < expanded.size(); ++i)
        ExpandCommandTemplateInto(expanded[i], words.words[i], values);
}

QString albumCommandProblem(const TemplateWords &words)
{
    // Scanned as the expansion scans, so that "%%w" counts as the wave it would expand to.
    constexpr QByteArrayView directoryPlaceholders = "pPoa";
    QStringList refused;
    for (const QByteArray &word : words.words) {
        for (qsizetype i = 0; i + 1 < word.size(); ++i) {
            if (word[i] != '%' || !TemplatePlaceholders.contains(word[i + 1]))
                continue;
            const QString placeholder = u"%"_s + QLatin1Char(word[++i]);
            if (!directoryPlaceholders.contains(word[i]) && !refused.contains(placeholder))
                refused.append(placeholder);
        }
    }
    if (refused.isEmpty())
        return {};
    return u"The album command cannot use %1: it runs once for a whole directory, with %F, %p, %o "
           u"and %a."_s.arg(refused.join(u", "_s));
}

QList<QByteArray> ExpandAlbumCommandWords(const TemplateWords &words, const TemplateValues &values,
                                          const QList<QByteArray> &mp3Paths)
{
    QList<QByteArray> expanded;
    for (const QByteArray &word : words.words) {
        // No other placeholder holds "%F", nor does an expansion scan what it put in, so the word
        // is cut at each one before anything is expanded: a name that holds "%F" stays as it is.
        QList<QByteArray> pieces;
        for (qsizetype from = 0;;) {
            const qsizetype at = word.indexOf(AlbumFilesPlaceholder, from);
            pieces.append(ExpandCommandTemplate(word.mid(from, at < 0 ? -1 : at - from), values));
            if (at < 0)
                break;
            from = at + AlbumFilesPlaceholder.size();
        }
        if (pieces.size() == 1) {
            expanded.append(pieces.first());
            continue;
        }
        for (const QByteArray &mp3Path : mp3Paths) {
            QByteArray copy = pieces.first();
            for (qsizetype i = 1; i < pieces.size(); ++i)
                copy += mp3Path + pieces[i];
            expanded.append(copy);
        }
    }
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
    command.words = ExpandTemplateWords(command, values);
    return command;
}

QByteArray shellQuote(const QByteArray &word)
{
    if (word.isEmpty())
        return QByteArrayLiteral("''");
    if (isAllShellSafe(word))
        return word;
    if (word.contains('\n') || std::none_of(word.begin(), word.end(), isControl))
        return singleQuoted(word);
    return printfQuoted(word);
}

QByteArray shellCommandLine(const QList<QByteArray> &words)
{
    QByteArray line;
    appendShellCommandLine(line, words);
    return line;
}

void appendShellCommandLine(QByteArray &line, const QList<QByteArray> &words)
{
    // A newline that printf writes at the end of a command substitution is dropped, and in a
    // single-quoted word it would end the line, where GNU parallel and any reader of lines would
    // cut the command in two. Written by printf into the middle of the whole command, whose last
    // byte is never a newline, it is kept; eval then reads the command as a shell reads its line.
    if (std::any_of(words.begin(), words.end(),
                    [](const QByteArray &word) { return word.contains('\n'); })) {
        QByteArray command;
        appendQuotedWords(command, words, singleQuoted);
        line += "eval \"$(printf ";
        line += singleQuoted(printfFormat(command));
        line += ")\"";
        return;
    }
    appendQuotedWords(line, words, shellQuote);
}
