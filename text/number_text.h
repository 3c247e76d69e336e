#pragma once

#include <QStringView>

#include <optional>

/// Reads a number from the start of a text the way the track-list and bitrate fields are read:
/// blanks anywhere are skipped; an optional sign, digits, at most one full stop and an optional
/// exponent are taken; reading stops at the first character that cannot continue the number. A text
/// that does not begin with a number reads as 0. Empty when the value does not fit a double.
std::optional<double> readLeadingNumber(QStringView text);
