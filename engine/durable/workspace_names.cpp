/*
 * Builds and parses the hidden names a run leaves in an MP3 directory. Builders and parser share
 * the prefix and the owner form, so a change to one side needs the same change in the other, or
 * leftovers would no longer be recognised. Nothing here touches the disk.
 */
#include "engine/durable/workspace_names.h"

#include <unistd.h>

#include <QRandomGenerator>

namespace {

constexpr char TemporaryPrefix[] = ".cantorel-";
constexpr char LockSuffix[] = ".lock";
constexpr char Mp3Suffix[] = ".mp3";

// "PID-TOKEN": what a leftover's name says of its owner.
QByteArray ownerOf(quint64 token)
{
    // Base 16 gives lowercase digits, the ones isLowerHexDigit takes: process 41 with token 255
    // becomes "41-ff".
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
    // One off for the terminating zero that sizeof counts: the owner starts at 10.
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
    // Starts at 1 to step over the dash, tested just below. For "-12.mp3" the number spans 2
    // characters and ".mp3" remains from 3; the owner keeps its default kind, Temporary.
    const qsizetype number = spanAt(rest, 1, isDecimalDigit);
    if (rest.startsWith('-') && number > 0 && rest.mid(1 + number) == Mp3Suffix)
        return owner;
    return std::nullopt;
}

quint64 newRunToken()
{
    return QRandomGenerator::system()->generate64();
}
