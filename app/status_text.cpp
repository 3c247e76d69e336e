#include "app/status_text.h"

#include "engine/fs/native_path.h"

using namespace Qt::StringLiterals;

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
