#include "engine/command/command_template.h"

#include <array>
#include <cstring>
#include <utility>

#include <QStringList>
#include <QVarLengthArray>

#include "engine/command/byte_pieces.h"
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

// Looked up at every percent sign of every word a run expands.
constexpr std::array<bool, 256> PlaceholderLetters = [] {
    std::array<bool, 256> letters{};
    for (qsizetype i = 0; i < TemplatePlaceholders.size(); ++i)
        letters[static_cast<unsigned char>(TemplatePlaceholders[i])] = true;
    return letters;
}();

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
