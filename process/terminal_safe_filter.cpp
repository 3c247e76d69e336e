#include "process/terminal_safe_filter.h"

#include <optional>

#include "text/visible_controls.h"

namespace {

constexpr unsigned char Escape = 0x1b;
// Longer parameters are no cursor movement that a meter would write; they are shown, not obeyed.
constexpr qsizetype MostParameterBytes = 16;

bool isC1Byte(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0x9f;
}

bool movesOrErases(unsigned char final)
{
    return (final >= 'A' && final <= 'H') || final == 'J' || final == 'K';
}

// The code point of a whole UTF-8 sequence, or nothing for an overlong one, a surrogate or one
// beyond Unicode.
std::optional<char32_t> decoded(const QByteArray &bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    char32_t code = lead & (0x7f >> bytes.size());
    for (qsizetype i = 1; i < bytes.size(); ++i)
        code = (code << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3f);
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[bytes.size()] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return std::nullopt;
    return code;
}

// Bytes that make no character: a terminal that reads UTF-8 shows each as a replacement, but one
// that reads an 8-bit set would take 0x80 to 0x9f for controls.
void appendLoose(QByteArray &shown, QByteArrayView bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (isC1Byte(byte))
            appendVisibleByte(shown, byte);
        else
            shown += c;
    }
}

} // namespace

void TerminalSafeFilter::filter(QByteArrayView bytes, QByteArray &shown)
{
    shown.reserve(shown.size() + bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!take(byte, shown))
            takeText(byte, shown);
    }
}

void TerminalSafeFilter::finish(QByteArray &shown)
{
    releaseHeld(shown);
}

bool TerminalSafeFilter::take(unsigned char byte, QByteArray &shown)
{
    switch (m_state) {
    case State::Text:
        return false;
    case State::Escape:
        if (byte == '[') {
            m_held += char(byte);
            m_state = State::ControlSequence;
            return true;
        }
        break;
    case State::ControlSequence:
        if ((byte >= '0' && byte <= '9') || byte == ';') {
            if (m_held.size() >= MostParameterBytes)
                break;
            m_held += char(byte);
            return true;
        }
        if (movesOrErases(byte)) {
            shown += m_held;
            shown += char(byte);
            m_held.clear();
            m_state = State::Text;
            return true;
        }
        break;
    case State::Character:
        if (byte >= 0x80 && byte <= 0xbf) {
            m_held += char(byte);
            if (m_held.size() == m_characterLength)
                endCharacter(shown);
            return true;
        }
        break;
    }
    releaseHeld(shown);
    return false;
}

void TerminalSafeFilter::takeText(unsigned char byte, QByteArray &shown)
{
    if ((byte >= 0x20 && byte < 0x7f) || byte == '\n' || byte == '\r' || byte == '\t'
        || byte == '\b') {
        shown += char(byte);
    } else if (byte == Escape) {
        m_held = QByteArray(1, char(Escape));
        m_state = State::Escape;
    } else if (byte < 0x80) {
        appendVisibleControl(shown, byte);
    } else if (const qsizetype length = utf8CharacterLength(byte); length > 0) {
        m_held = QByteArray(1, char(byte));
        m_characterLength = length;
        m_state = State::Character;
    } else {
        appendLoose(shown, QByteArrayView(reinterpret_cast<const char *>(&byte), 1));
    }
}

void TerminalSafeFilter::endCharacter(QByteArray &shown)
{
    const std::optional<char32_t> code = decoded(m_held);
    if (!code)
        appendLoose(shown, m_held);
    else if (*code <= 0x9f) // a C1 control, written as a character
        appendVisibleControl(shown, *code);
    else
        shown += m_held;
    m_held.clear();
    m_state = State::Text;
}

// What was held back is not what the terminal may see as it is: an escape that no allowed
// sequence followed, or a character cut short.
void TerminalSafeFilter::releaseHeld(QByteArray &shown)
{
    if (m_state == State::Character) {
        appendLoose(shown, m_held);
    } else if (!m_held.isEmpty()) {
        appendVisibleControl(shown, Escape);
        shown += m_held.mid(1);
    }
    m_held.clear();
    m_state = State::Text;
}
