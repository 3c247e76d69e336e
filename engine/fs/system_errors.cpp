/*
 * Sorts errno values into out of room or not, and words them for messages.
 */
#include "engine/fs/system_errors.h"

#include <cerrno>
#include <cstring>

bool isNoSpaceError(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

QString withError(const QString &what, int error)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}
