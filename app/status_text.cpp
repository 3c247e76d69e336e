#include "app/status_text.h"

#include "engine/native_path.h"

using namespace Qt::StringLiterals;

QString withVisibleControls(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control)
            shown += c;
        else if (c == u'\n')
            shown += u"\\n"_s;
        else if (c == u'\t')
            shown += u"\\t"_s;
        else if (c == u'\r')
            shown += u"\\r"_s;
        else if (c.unicode() < 0x80)
            shown += u"\\x"_s + QString::number(c.unicode(), 16).rightJustified(2, u'0');
        else
            shown += u"\\u"_s + QString::number(c.unicode(), 16).rightJustified(4, u'0');
    }
    return shown;
}

void writeBytes(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
}

void printLine(FILE *stream, const QString &text)
{
    writeBytes(stream, text.toUtf8() + '\n');
}

// Its control characters are escaped wherever it goes: on a terminal, a file name holding ESC
// sequences would act on the terminal; in a log, one holding a newline would split its line. The
// texts are lossy anyway (invalid UTF-8 shows as replacement characters), so no reader can take
// them for the bytes of a name.
QByteArray statusLine(const QString &text)
{
    return withVisibleControls(text).toUtf8() + '\n';
}

void printStatusLine(const QString &text)
{
    writeBytes(stderr, statusLine(text));
}

QString cannotReadDirectoryText(const QByteArray &path)
{
    return u"Cannot read directory: "_s + displayPath(path);
}
