#include "engine/command/shell_quoting.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <QVarLengthArray>

#include "engine/command/byte_pieces.h"

namespace {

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
