#include "app/terminal_progress.h"

#include <string>

#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

#include "app/status_text.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int MinRedrawMs = 100;
// Without news the line is still redrawn now and then, so that its clocks go on.
constexpr int IdleRedrawMs = 1000;
constexpr char ClearLine[] = "\r\x1b[K";
const QString Ellipsis = u"..."_s;

int terminalColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// Columns of one character in the user's locale; one for those it does not know.
int columnsOf(char32_t c)
{
    const int width = ::wcwidth(wchar_t(c));
    return width < 0 ? 1 : width;
}

int columnsOf(const std::u32string &text)
{
    int columns = 0;
    for (const char32_t c : text)
        columns += columnsOf(c);
    return columns;
}

// At most `columns` columns of the text: its end cut off.
std::u32string headOf(const std::u32string &text, int columns)
{
    std::u32string::size_type end = 0;
    for (int used = 0; end < text.size() && used + columnsOf(text[end]) <= columns; ++end)
        used += columnsOf(text[end]);
    return text.substr(0, end);
}

// At most `columns` columns of the text: its beginning cut off.
std::u32string tailOf(const std::u32string &text, int columns)
{
    std::u32string::size_type begin = text.size();
    for (int used = 0; begin > 0 && used + columnsOf(text[begin - 1]) <= columns; --begin)
        used += columnsOf(text[begin - 1]);
    return text.substr(begin);
}

// A name made to fit by leaving out its middle: the start and the end of a file name tell it
// from its neighbours (take01 ... take12, the extension).
QString elided(const QString &name, int columns)
{
    const std::u32string text = name.toStdU32String();
    if (columnsOf(text) <= columns)
        return name;
    const int room = columns - int(Ellipsis.size());
    if (room <= 0)
        return {};
    const std::u32string head = headOf(text, (room + 1) / 2);
    const std::u32string tail = tailOf(text, room - columnsOf(head));
    return QString::fromStdU32String(head) + Ellipsis + QString::fromStdU32String(tail);
}

// The line for `progress`, `agedMs` after it came, in fewer than `columns` columns: a line that
// fills the last column makes some terminals wrap.
QString progressLineText(const RunProgress &progress, qint64 agedMs, int columns)
{
    QString text;
    if (progress.total > 0) {
        const quint64 percent = qMin<quint64>(100, progress.finished * 100 / progress.total);
        text = u"%1/%2 files, %3 %"_s.arg(progress.finished).arg(progress.total).arg(percent);
    } else {
        text = u"%1 files done"_s.arg(progress.finished);
    }
    text += u", %1 elapsed"_s.arg(clockText(progress.elapsedMs + agedMs));
    if (const std::optional<qint64> left = progress.remainingMs(); left && progress.total > 0)
        text += u", ETA "_s + timeLeftText(*left - agedMs);
    if (progress.running > 0) {
        text += u", %1 running"_s.arg(progress.running);
        const int room = columns - 1 - columnsOf(text.toStdU32String()) - 2;
        const QString name = elided(withVisibleControls(progress.lastStarted), room);
        if (!name.isEmpty())
            text += u": "_s + name;
    }
    return QString::fromStdU32String(headOf(text.toStdU32String(), columns - 1));
}

} // namespace

bool TerminalProgress::available()
{
    // A dumb terminal knows the carriage return but not the clearing to the end of the line.
    return ::isatty(STDERR_FILENO) == 1 && qgetenv("TERM") != "dumb";
}

TerminalProgress::TerminalProgress(QObject *parent)
    : QObject(parent)
{
    m_redraw.setSingleShot(true);
    connect(&m_redraw, &QTimer::timeout, this, &TerminalProgress::draw);
}

void TerminalProgress::update(const RunProgress &progress)
{
    if (m_ended)
        return;
    m_progress = progress;
    m_sinceUpdate.start();
    const qint64 sinceDraw = m_sinceDraw.isValid() ? m_sinceDraw.elapsed() : MinRedrawMs;
    if (sinceDraw >= MinRedrawMs)
        draw();
    else if (!m_redraw.isActive() || m_redraw.remainingTime() > MinRedrawMs - sinceDraw)
        m_redraw.start(int(MinRedrawMs - sinceDraw));
}

void TerminalProgress::printAbove(FILE *stream, const QByteArray &lines)
{
    if (!started() || m_ended) {
        writeBytes(stream, lines);
        std::fflush(stream);
        return;
    }
    if (stream == stderr) {
        // One write: the line is never seen half redrawn.
        writeBytes(stderr, ClearLine + lines + line());
    } else {
        writeBytes(stderr, ClearLine);
        writeBytes(stream, lines);
        std::fflush(stream);
        writeBytes(stderr, line());
    }
}

void TerminalProgress::end(const QByteArray &lastLines)
{
    if (m_ended || !started()) {
        writeBytes(stderr, lastLines);
    } else {
        writeBytes(stderr, ClearLine + lastLines + line() + '\n');
    }
    m_ended = true;
    m_redraw.stop();
}

QByteArray TerminalProgress::line() const
{
    return progressLineText(m_progress, m_sinceUpdate.elapsed(), terminalColumns()).toUtf8()
           + "\x1b[K";
}

void TerminalProgress::draw()
{
    if (m_ended || !started())
        return;
    writeBytes(stderr, '\r' + line());
    m_sinceDraw.start();
    m_redraw.start(IdleRedrawMs);
}
