#pragma once

#include <QByteArray>
#include <QString>

/// The text with its control characters (C0, DEL and C1) shown as escapes such as `\n`, `\t` and
/// `\x1b`.
QString withVisibleControls(const QString &text);

/// Appends how withVisibleControls shows the control character `c`: `\n`, `\t`, `\r`, `\xNN`
/// below 0x80, `\uNNNN` above.
void appendVisibleControl(QByteArray &shown, char32_t c);

/// The number of bytes of the UTF-8 character that `lead` begins; 0 when it begins none.
qsizetype utf8CharacterLength(unsigned char lead);

/// Appends `\xNN` for a byte that is not part of a character.
void appendVisibleByte(QByteArray &shown, unsigned char byte);
