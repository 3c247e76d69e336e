#pragma once

#include <QSettings>

/// The settings file's format, INI as people write it by hand: a value is the text after the first
/// `=` of its line, taken as written; only a value that a line cannot hold is quoted (the README's
/// "Settings" paragraph gives the rules). Files end in ".ini". Registered on the first call.
QSettings::Format plainIniFormat();
