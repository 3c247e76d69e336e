/*
 * Cuts the path before its first byte below 32; the cast keeps UTF-8 bytes.
 */
#include "process/short_path.h"

QByteArray ShortPath(const QByteArray &path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (static_cast<unsigned char>(path.at(i)) < 32)
            return path.left(i);
    }
    return path;
}
