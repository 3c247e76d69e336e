#include "engine/naming/name_safety.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include <QString>
#include <QStringDecoder>

#include "engine/fs/native_path.h"

QByteArray caseFoldedName(const QByteArray &name)
{
    // Most names are ASCII, where folding is lowering the letters; most have none to lower, and
    // then the name itself is its folded form, shared rather than copied.
    if (isAscii(name)) {
        if (std::none_of(name.cbegin(), name.cend(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            return name;
        return name.toLower();
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(name);
    if (!utf8.hasError())
        return text.toCaseFolded().toUtf8();
    // Two names that are not UTF-8 must not meet in one replacement character.
    return name.toLower();
}

bool isSafeTitleName(const QByteArray &name, long nameMax)
{
    if (name.isEmpty() || name.startsWith('.') || name.size() > nameMax)
        return false;
    const QString text = QString::fromUtf8(name);
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

long nameLimit(const QByteArray &directory)
{
    errno = 0;
    const long limit = ::pathconf(directory.isEmpty() ? "/" : directory.constData(), _PC_NAME_MAX);
    // No answer, or no limit: the smallest limit of the file systems in use.
    return limit > 0 ? limit : 255;
}
