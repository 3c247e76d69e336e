#pragma once

#include <QByteArray>
#include <QByteArrayView>

/// What of a program's output may reach the user's terminal as it is: text, CR, LF, TAB and BS,
/// and the control sequences a progress meter moves the cursor and erases with (CSI, digits and
/// semicolons, and a final byte among A to H, J and K). Every other control character or sequence
/// (colours, titles, clipboard writes, device reports, BEL, C1 controls) is shown as escapes, as
/// the status texts show them, so that a file name an encoder prints cannot act on the terminal.
/// A sequence split between two reads is judged whole.
class TerminalSafeFilter
{
public:
    /// Appends to `shown` the next bytes of the output as they may reach the terminal. The start of
    /// a sequence or a character at the end is held back until its rest comes.
    void filter(QByteArrayView bytes, QByteArray &shown);
    /// The output has ended: appends what was held back, escaped.
    void finish(QByteArray &shown);

private:
    enum class State : unsigned char {
        Text,
        Escape,
        ControlSequence,
        Character, // within a multi-byte UTF-8 character
    };

    // Whether `byte` was taken; if not, the state has ended and the byte starts over as text.
    bool take(unsigned char byte, QByteArray &shown);
    void takeText(unsigned char byte, QByteArray &shown);
    void endCharacter(QByteArray &shown);
    void releaseHeld(QByteArray &shown);

    State m_state = State::Text;
    // ESC and what followed it, or the bytes of a character so far.
    QByteArray m_held;
    qsizetype m_characterLength = 0;
};
