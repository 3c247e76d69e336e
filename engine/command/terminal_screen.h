#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <deque>
#include <vector>

/// What a terminal would show of a program's output, kept as lines of bytes (the output need not
/// be UTF-8). A carriage return goes back to the start of the line, so that later text overwrites
/// it; a line feed goes to the start of the next line; a backspace goes back one column. Cursor
/// movement (CSI A to H) and erasing (CSI J and K) act on the kept lines; every other escape
/// sequence (colours, titles, device reports and strings such as OSC and DCS) is dropped. Other
/// control characters stay in the text, for the reader to show as escapes. A sequence may be
/// split between two writes. Memory stays bounded whatever is written: only the last lines are
/// kept, each up to a width, and what a dropped sequence holds is never stored.
class TerminalScreen
{
public:
    static constexpr int DefaultLines = 24;
    static constexpr int DefaultColumns = 512;

    /// Keeps the last `lines` lines, as a screen of that height does; a line wider than `columns`
    /// wraps onto the next.
    explicit TerminalScreen(int lines = DefaultLines, int columns = DefaultColumns);

    /// Takes the next bytes of the output.
    void write(QByteArrayView bytes);
    /// The output has ended: a sequence left open is dropped, and every line counts as finished.
    void finish();

    /// Whether the lines finished are kept for takeFinishedLines (not by default: nobody might
    /// take them).
    void setKeepsFinishedLines(bool keeps);
    /// The lines finished since the last call, in order, each once, without the empty ones. A line
    /// is finished when the output goes on below the last line, when it leaves the kept lines, or
    /// at the end; a line drawn over and over in place (a progress meter) is taken as it stands
    /// then, not once per drawing.
    QList<QByteArray> takeFinishedLines();

    /// The kept lines as shown, each ended by a newline, without blanks at their ends; empty lines
    /// are left out.
    QByteArray text() const;

private:
    enum class State : unsigned char {
        Text,
        Escape,
        EscapeIntermediate,
        ControlSequence,
        ControlString, // OSC, DCS, APC, PM or SOS, up to its terminator
        ControlStringEscape,
    };

    struct Line
    {
        // One character a cell; a byte that makes no character is kept as 0xdc00 plus the byte.
        std::vector<char32_t> cells;
        bool changed = false;
    };

    void take(unsigned char byte);
    bool takeInSequence(unsigned char byte);
    void takeText(unsigned char byte);
    void control(unsigned char byte);
    void endCharacter();
    void releaseCharacter();
    void put(char32_t cell);
    void lineFeed();
    void moveTo(qsizetype row, qsizetype column);
    void eraseInLine(qsizetype from, qsizetype to);
    void clearLine(Line &line);
    void dispatchControlSequence(unsigned char final);
    qsizetype parameter(qsizetype index, qsizetype fallback) const;
    void collectFinished();
    static QByteArray bytesOf(const Line &line);

    qsizetype m_keptLines;
    qsizetype m_columns;
    std::deque<Line> m_lines;
    qsizetype m_row = 0;
    qsizetype m_column = 0;
    bool m_keepsFinished = false;
    QList<QByteArray> m_finished;

    State m_state = State::Text;
    // Only OSC ends at BEL as well as at ST.
    bool m_bellEndsString = false;
    // A sequence with a private marker or intermediate bytes acts on nothing here.
    bool m_sequenceIgnored = false;
    std::array<qsizetype, 16> m_parameters{};
    qsizetype m_parameterCount = 0;
    // The bytes of a UTF-8 character so far.
    std::array<unsigned char, 4> m_character{};
    qsizetype m_characterSize = 0;
    qsizetype m_characterLength = 0;
};
