#pragma once

#include <QSettings>

/// The settings file's format, INI as people write it by hand: a value is the text after the first
/// `=` of its line, taken as written; only a value that a line cannot hold is quoted (the README's
/// "Settings" paragraph gives the rules). Files end in ".ini". Registered on the first call.
QSettings::Format plainIniFormat();

/// Reads the settings file's text from `device` into `map`; false, with `map` untouched, when the
/// text is not such a file (NUL bytes, not UTF-8, a line that is neither a section, a comment nor
/// a setting).
bool readPlainIni(QIODevice &device, QSettings::SettingsMap &map);

/// Writes `map` to `device` so that readPlainIni reads back the same map.
bool writePlainIni(QIODevice &device, const QSettings::SettingsMap &map);
