#pragma once

#include <QByteArray>

/// The short form of a path. Linux keeps no short names, so this is the path itself, cut before
/// its first control character (a byte below 32).
QByteArray ShortPath(const QByteArray &path);
