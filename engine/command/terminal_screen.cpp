/*
 * Replays the bytes a program writes to a terminal on a small grid of cells, so that text redrawn
 * in place is read as it finally stood. Each byte goes either through a state machine for escape
 * sequences or into a UTF-8 assembler, and both end in moving the cursor, writing a cell or
 * erasing. Lines carry a changed mark, and those marked are collected when a line feed leaves the
 * last line and again at the end. The final finish() matters: without it the last line is not
 * collected and a half-received character is lost.
 */
#include "engine/command/terminal_screen.h"

#include <algorithm>
#include <utility>

#include "text/visible_controls.h"

namespace {

constexpr unsigned char Escape = 0x1b;
constexpr unsigned char Bell = 0x07;
constexpr unsigned char Cancel = 0x18;
constexpr unsigned char Substitute = 0x1a;
// A byte that is not valid UTF-8 is kept as a cell of 0xdc00 plus the byte. That lies among the
// surrogates, which endCharacter() refuses, so no decoded character can be mistaken for one: 0xff
// is stored as 0xdcff and written out as 0xff again.
constexpr char32_t LooseByte = 0xdc00;
// A count beyond any screen moves as far as the screen goes; it is never multiplied out.
constexpr qsizetype LargestParameter = 99999;

// Writes a loose byte back as it came and any other code as UTF-8: 0xe9 becomes 0xc3 0xa9.
void appendUtf8(QByteArray &bytes, char32_t code)
{
    if (code >= LooseByte + 0x80 && code <= LooseByte + 0xff) {
        bytes += char(code - LooseByte);
    } else if (code < 0x80) {
        bytes += char(code);
    } else if (code < 0x800) {
        bytes += char(0xc0 | (code >> 6));
        bytes += char(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        bytes += char(0xe0 | (code >> 12));
        bytes += char(0x80 | ((code >> 6) & 0x3f));
        bytes += char(0x80 | (code & 0x3f));
    } else {
        bytes += char(0xf0 | (code >> 18));
        bytes += char(0x80 | ((code >> 12) & 0x3f));
        bytes += char(0x80 | ((code >> 6) & 0x3f));
        bytes += char(0x80 | (code & 0x3f));
    }
}

} // namespace

// Both sizes are at least 1 and the screen starts with one line. It is never without a line
// afterwards, which the clamping in moveTo() relies on.
TerminalScreen::TerminalScreen(int lines, int columns)
    : m_keptLines(std::max(1, lines))
    , m_columns(std::max(1, columns))
    , m_lines(1)
{
}

void TerminalScreen::write(QByteArrayView bytes)
{
    for (const char c : bytes)
        take(static_cast<unsigned char>(c));
}

// A character cut short is put as loose bytes before the lines are collected, so that it is in
// them; an unfinished escape sequence is dropped.
void TerminalScreen::finish()
{
    releaseCharacter();
    m_state = State::Text;
    collectFinished();
}

QList<QByteArray> TerminalScreen::takeFinishedLines()
{
    // The list is left empty, so a finished line is handed out once.
    return std::exchange(m_finished, {});
}

void TerminalScreen::setKeepsFinishedLines(bool keeps)
{
    m_keepsFinished = keeps;
    if (!keeps)
        m_finished.clear();
}

// Blank lines are left out and the changed marks are not touched, so calling this does not alter
// what is collected later.
QByteArray TerminalScreen::text() const
{
    QByteArray shown;
    for (const Line &line : m_lines) {
        if (const QByteArray bytes = bytesOf(line); !bytes.isEmpty())
            shown += bytes + '\n';
    }
    return shown;
}

void TerminalScreen::take(unsigned char byte)
{
    if (m_state == State::Text || !takeInSequence(byte))
        takeText(byte);
}

// Whether the byte belonged to the sequence under way; if not, the sequence has ended and the
// byte is text.
bool TerminalScreen::takeInSequence(unsigned char byte)
{
    // Within a sequence a terminal still obeys the controls that move the cursor; CAN and SUB
    // cancel it, and ESC begins a new one.
    if (m_state != State::ControlString && m_state != State::ControlStringEscape) {
        if (byte == Cancel || byte == Substitute) {
            m_state = State::Text;
            return true;
        }
        if (byte == Escape) {
            m_state = State::Escape;
            return true;
        }
        if (byte < 0x20) {
            control(byte);
            return true;
        }
    }
    switch (m_state) {
    case State::Text:
        return false;
    case State::Escape:
        if (byte == '[') {
            m_state = State::ControlSequence;
            // A parameter of 0 means "not given". The count starts at 1 so that the first digit
            // already has a place to go.
            m_sequenceIgnored = false;
            m_parameters.fill(0);
            m_parameterCount = 1;
        } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
            m_state = State::ControlString;
            m_bellEndsString = byte == ']';
        } else if (byte >= 0x20 && byte <= 0x2f) {
            m_state = State::EscapeIntermediate;
        } else if (byte >= 0x30 && byte <= 0x7e) {
            m_state = State::Text; // ESC and one character: it does nothing to the text
        } else {
            // Delete or a byte of 0x80 and above cannot follow ESC; the sequence is given up and
            // the byte handled as text.
            m_state = State::Text;
            return false;
        }
        return true;
    case State::EscapeIntermediate:
        if (byte >= 0x20 && byte <= 0x2f)
            return true;
        m_state = State::Text;
        return byte >= 0x30 && byte <= 0x7e;
    case State::ControlSequence:
        if (byte >= '0' && byte <= '9') {
            qsizetype &value = m_parameters[std::size_t(m_parameterCount - 1)];
            // The cap is applied at each digit, so the value before it is at most 999999 and
            // cannot overflow. For "12" it goes from 1 to 12.
            value = std::min(LargestParameter, value * 10 + (byte - '0'));
        } else if (byte == ';') {
            // The count stops at the size of the array, which keeps the index above within it.
            if (m_parameterCount < qsizetype(m_parameters.size()))
                ++m_parameterCount;
        } else if (byte >= 0x20 && byte <= 0x3f) {
            m_sequenceIgnored = true; // a private marker, a sub-parameter or an intermediate
        } else if (byte >= 0x40 && byte <= 0x7e) {
            m_state = State::Text;
            if (!m_sequenceIgnored)
                dispatchControlSequence(byte);
        } else if (byte != 0x7f) {
            m_state = State::Text;
            return false;
        }
        return true;
    // Everything up to the terminator is swallowed, newlines included, so a window title never
    // reaches the text.
    case State::ControlString:
        if (byte == Escape)
            m_state = State::ControlStringEscape;
        else if (byte == Cancel || byte == Substitute || (byte == Bell && m_bellEndsString))
            m_state = State::Text;
        return true;
    case State::ControlStringEscape:
        if (byte == '\\') {
            m_state = State::Text;
            return true;
        }
        // Another sequence cuts the string short.
        m_state = State::Escape;
        // The state is now Escape, so this goes one call deep and the byte is read as the one
        // after ESC.
        return takeInSequence(byte);
    }
    return false;
}

void TerminalScreen::takeText(unsigned char byte)
{
    // A character is being assembled. A byte that does not continue it releases what was gathered
    // and is then handled itself: 0xc3 followed by "A" gives a loose byte and an "A".
    if (m_characterLength > 0) {
        if (byte >= 0x80 && byte <= 0xbf) {
            m_character[std::size_t(m_characterSize++)] = byte;
            if (m_characterSize == m_characterLength)
                endCharacter();
            return;
        }
        releaseCharacter();
    }
    if (byte == Escape) {
        m_state = State::Escape;
    } else if (byte < 0x20) {
        control(byte);
    } else if (byte < 0x80) {
        put(byte);
    } else if (const qsizetype length = utf8CharacterLength(byte); length > 0) {
        m_character[0] = byte;
        m_characterSize = 1;
        m_characterLength = length;
    } else {
        put(LooseByte + byte);
    }
}

void TerminalScreen::control(unsigned char byte)
{
    switch (byte) {
    case '\r':
        m_column = 0;
        break;
    case '\n':
        lineFeed();
        break;
    case '\b':
        // After a full line the column equals m_columns, one past the last cell. Backspace counts
        // from the last cell then: with 80 columns it goes from 80 to 78.
        m_column = std::max<qsizetype>(0, std::min(m_column, m_columns - 1) - 1);
        break;
    default:
        put(byte);
    }
}

void TerminalScreen::endCharacter()
{
    const qsizetype length = std::exchange(m_characterLength, 0);
    // The mask strips the length bits of the first byte, and each later byte adds six bits: 0xe2
    // 0x82 0xac gives 0x2, 0x82, then 0x20ac.
    char32_t code = m_character[0] & (0x7f >> length);
    for (qsizetype i = 1; i < length; ++i)
        code = (code << 6) | (m_character[std::size_t(i)] & 0x3f);
    // The smallest code for each length, indexed by the length. A longer form than needed, such as
    // 0xe0 0x80 0x80 for 0, is refused and its bytes are put as loose ones.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
        m_characterLength = length;
        releaseCharacter();
        return;
    }
    m_characterSize = 0;
    put(code);
}

// The bytes of a character cut short, one cell each.
void TerminalScreen::releaseCharacter()
{
    const qsizetype size = std::exchange(m_characterSize, 0);
    m_characterLength = 0;
    for (qsizetype i = 0; i < size; ++i)
        put(LooseByte + m_character[std::size_t(i)]);
}

void TerminalScreen::put(char32_t cell)
{
    // Wrapping waits for the next character, so a carriage return after an exactly full line still
    // goes back to that same line.
    if (m_column >= m_columns)
        lineFeed();
    Line &line = m_lines[std::size_t(m_row)];
    const auto column = std::size_t(m_column);
    // The cursor may stand beyond the end of the line; the gap is filled with blanks.
    if (line.cells.size() < column)
        line.cells.resize(column, U' ');
    if (line.cells.size() == column) {
        line.cells.push_back(cell);
        // Marked only when a cell is added or differs, so redrawing the same text does not report
        // the line again.
        line.changed = true;
    } else if (line.cells[column] != cell) {
        line.cells[column] = cell;
        line.changed = true;
    }
    ++m_column;
}

// A terminal's line discipline turns the newline into a carriage return and a line feed.
void TerminalScreen::lineFeed()
{
    m_column = 0;
    // After a move upwards there are lines below already, so the cursor just steps down and
    // nothing is collected.
    if (m_row + 1 < qsizetype(m_lines.size())) {
        ++m_row;
        return;
    }
    // Must come before the oldest line is dropped, or its last changes would be lost. A progress
    // line rewritten many times by carriage returns is collected once, as it stands now.
    collectFinished();
    m_lines.emplace_back();
    if (qsizetype(m_lines.size()) > m_keptLines)
        m_lines.pop_front();
    m_row = qsizetype(m_lines.size()) - 1;
}

// Clamps to the lines that exist: moving never adds a line or scrolls. It also brings a column
// past the end back to the last cell.
void TerminalScreen::moveTo(qsizetype row, qsizetype column)
{
    m_row = std::clamp<qsizetype>(row, 0, qsizetype(m_lines.size()) - 1);
    m_column = std::clamp<qsizetype>(column, 0, m_columns - 1);
}

// Blanks the cells from `from` up to, not including, `to`; those at the end of the line go.
void TerminalScreen::eraseInLine(qsizetype from, qsizetype to)
{
    Line &line = m_lines[std::size_t(m_row)];
    const auto size = qsizetype(line.cells.size());
    // Cells past the end of the line do not exist, so there is nothing to blank there. With
    // "abcdef", erasing from 2 to 80 shortens the line to "ab".
    to = std::min(to, size);
    if (from >= to)
        return;
    if (to == size)
        line.cells.resize(std::size_t(from));
    else
        std::fill(line.cells.begin() + from, line.cells.begin() + to, U' ');
    line.changed = true;
}

void TerminalScreen::clearLine(Line &line)
{
    if (line.cells.empty())
        return;
    line.cells.clear();
    line.changed = true;
}

void TerminalScreen::dispatchControlSequence(unsigned char final)
{
    // A missing or zero count means 1, so "ESC[A" and "ESC[0A" both move up one line.
    const qsizetype count = std::max<qsizetype>(1, parameter(0, 1));
    switch (final) {
    case 'A':
        moveTo(m_row - count, m_column);
        break;
    case 'B':
        moveTo(m_row + count, m_column);
        break;
    case 'C':
        moveTo(m_row, m_column + count);
        break;
    case 'D':
        moveTo(m_row, std::min(m_column, m_columns - 1) - count);
        break;
    case 'E':
        moveTo(m_row + count, 0);
        break;
    case 'F':
        moveTo(m_row - count, 0);
        break;
    case 'G':
        moveTo(m_row, count - 1);
        break;
    case 'H':
        // The kept lines are the screen: its first line is row 1.
        moveTo(count - 1, std::max<qsizetype>(1, parameter(1, 1)) - 1);
        break;
    case 'J': {
        // Erases from the cursor on (0), up to and including the cursor's cell (1), or everything
        // (2 and 3); the cursor stays where it is.
        const qsizetype mode = parameter(0, 0);
        if (mode == 0) {
            eraseInLine(m_column, m_columns);
            for (auto line = m_lines.begin() + m_row + 1; line != m_lines.end(); ++line)
                clearLine(*line);
        } else if (mode == 1) {
            for (auto line = m_lines.begin(); line != m_lines.begin() + m_row; ++line)
                clearLine(*line);
            eraseInLine(0, m_column + 1);
        } else if (mode == 2 || mode == 3) {
            for (Line &line : m_lines)
                clearLine(line);
        }
        break;
    }
    case 'K': {
        const qsizetype mode = parameter(0, 0);
        if (mode == 0)
            eraseInLine(m_column, m_columns);
        else if (mode == 1)
            eraseInLine(0, m_column + 1);
        else if (mode == 2)
            clearLine(m_lines[std::size_t(m_row)]);
        break;
    }
    default:
        break; // colours, modes, reports: nothing that shows as text
    }
}

qsizetype TerminalScreen::parameter(qsizetype index, qsizetype fallback) const
{
    if (index >= m_parameterCount || m_parameters[std::size_t(index)] == 0)
        return fallback;
    return m_parameters[std::size_t(index)];
}

void TerminalScreen::collectFinished()
{
    for (Line &line : m_lines) {
        // The mark is cleared even when lines are not kept, so turning keeping on later does not
        // bring up those old changes.
        if (!std::exchange(line.changed, false) || !m_keepsFinished)
            continue;
        if (QByteArray bytes = bytesOf(line); !bytes.isEmpty())
            m_finished.append(std::move(bytes));
    }
}

QByteArray TerminalScreen::bytesOf(const Line &line)
{
    // Blanks at the end are dropped, so a line holding nothing else comes out empty and its
    // callers skip it.
    auto end = line.cells.end();
    while (end != line.cells.begin() && *(end - 1) == U' ')
        --end;
    QByteArray bytes;
    bytes.reserve(qsizetype(end - line.cells.begin()));
    for (auto cell = line.cells.begin(); cell != end; ++cell)
        appendUtf8(bytes, *cell);
    return bytes;
}
