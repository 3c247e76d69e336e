/*
 * Turns control characters and raw bytes into visible escapes such as \n or \x1b, so that they can
 * be shown as text. Whole strings go through withVisibleControls(), which hands each control
 * character to appendVisibleControl(); single bytes have their own function. A separate helper
 * tells from a lead byte how long a UTF-8 sequence claims to be.
 */
#include "text/visible_controls.h"

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

void appendHex(QByteArray &shown, char32_t value, int digits)
{
    // Goes from the highest digit down, four bits each: 0x1b with two digits shifts by 4 and then
    // 0, giving "1b". Leading zeros are kept and bits above the given digits are dropped.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        shown += HexDigits[(value >> shift) & 0xf];
}

} // namespace

void appendVisibleControl(QByteArray &shown, char32_t c)
{
    if (c == U'\n') {
        shown += "\\n";
    } else if (c == U'\t') {
        shown += "\\t";
    } else if (c == U'\r') {
        shown += "\\r";
    } else if (c < 0x80) {
        shown += "\\x";
        appendHex(shown, c, 2);
    } else {
        shown += "\\u";
        appendHex(shown, c, 4);
    }
}

void appendVisibleByte(QByteArray &shown, unsigned char byte)
{
    shown += "\\x";
    appendHex(shown, byte, 2);
}

QString withVisibleControls(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    QByteArray escape;
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control) {
            shown += c;
            continue;
        }
        // Empties the buffer while keeping its memory for the next control character.
        escape.resize(0);
        appendVisibleControl(escape, c.unicode());
        shown += QLatin1StringView(escape);
    }
    return shown;
}

// Looks at the lead byte alone; the caller has to check the bytes that follow. 0 covers ASCII,
// continuation bytes, and 0xc0, 0xc1 and 0xf5 upwards, which cannot start a valid sequence.
qsizetype utf8CharacterLength(unsigned char lead)
{
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}
