#pragma once

#include <QByteArray>
#include <QList>

/// The environment an encoder runs in: `inherited` (NAME=VALUE entries, ending in a null
/// pointer), with a UTF-8 character type where the locale it names does not have one or is not
/// installed, since the titles handed to encoders are UTF-8. Then LC_CTYPE is C.UTF-8; an LC_ALL
/// that would override it gives way to LANG with its value, so every other category stays.
QList<QByteArray> encoderEnvironment(const char *const *inherited);
