#include "engine/mp3_target.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <QString>
#include <QStringDecoder>

#include "engine/native_path.h"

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

namespace {

constexpr char TemporaryPrefix[] = ".cantorel-";
constexpr char LockSuffix[] = ".lock";
constexpr char Mp3Suffix[] = ".mp3";

// "PID-TOKEN": what a leftover's name says of its owner.
QByteArray ownerOf(quint64 token)
{
    return QByteArray::number(::getpid()) + '-' + QByteArray::number(token, 16);
}

// The length of the run of characters at `at` that `accepted` takes, at least one, else 0.
template<typename Accepted>
qsizetype spanAt(const QByteArray &text, qsizetype at, Accepted accepted)
{
    qsizetype end = at;
    while (end < text.size() && accepted(text[end]))
        ++end;
    return end - at;
}

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLowerHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f');
}

} // namespace

QByteArray workspaceName(quint64 token)
{
    return TemporaryPrefix + ownerOf(token);
}

QByteArray temporaryMp3Name(quint64 fileNumber)
{
    return QByteArray::number(fileNumber) + Mp3Suffix;
}

QByteArray lockNameOfOwner(const QByteArray &owner)
{
    return TemporaryPrefix + owner + LockSuffix;
}

std::optional<TemporaryOwnerName> temporaryOwnerName(const QByteArray &name)
{
    if (!name.startsWith(TemporaryPrefix))
        return std::nullopt;
    qsizetype at = qsizetype(sizeof TemporaryPrefix - 1);
    const qsizetype ownerStart = at;
    const qsizetype pid = spanAt(name, at, isDecimalDigit);
    if (pid == 0 || at + pid >= name.size() || name[at + pid] != '-')
        return std::nullopt;
    at += pid + 1;
    const qsizetype token = spanAt(name, at, isLowerHexDigit);
    if (token == 0)
        return std::nullopt;
    at += token;
    TemporaryOwnerName owner{name.mid(ownerStart, at - ownerStart)};
    const QByteArray rest = name.mid(at);
    if (rest.isEmpty()) {
        owner.kind = TemporaryOwnerName::Kind::Workspace;
        return owner;
    }
    if (rest == LockSuffix) {
        owner.kind = TemporaryOwnerName::Kind::LockFile;
        return owner;
    }
    const qsizetype number = spanAt(rest, 1, isDecimalDigit);
    if (rest.startsWith('-') && number > 0 && rest.mid(1 + number) == Mp3Suffix)
        return owner;
    return std::nullopt;
}

quint64 newRunToken()
{
    return QRandomGenerator::system()->generate64();
}
