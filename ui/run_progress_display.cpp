/*
 * Turns progress reports into a bar value, a percent in the window title and, for parallel runs, a
 * status text. begin() saves the title and end() puts it back, so the two must enclose the updates
 * of a run. The total passes through barTotal(), where 0 stands for a busy bar without a percent.
 */
#include "ui/run_progress_display.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <QFontMetrics>
#include <QProgressBar>
#include <QWidget>

#include "engine/run/run_progress.h"
#include "ui/status_line.h"

using namespace Qt::StringLiterals;

QString parallelStatusText(const RunProgress &progress, const QFontMetrics &metrics, int width)
{
    QString head = u"Encoding %1"_s.arg(progress.started);
    if (progress.total > 0)
        head += u" of %1"_s.arg(progress.total);
    head += u" (%1 running): "_s.arg(progress.running);
    QString tail;
    if (const std::optional<qint64> left = progress.remainingMs())
        tail = u" \u2013 %1 left"_s.arg(timeLeftText(*left));

    const QString whole = head + progress.lastStarted + tail;
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    // A space to spare: the pieces measured apart may join a pixel wider than their sum.
    const int room = width - metrics.horizontalAdvance(head + tail + u' ');
    // With 300 pixels of width and 220 taken by the rest, the name gets 80. The room is negative
    // when the rest alone is too wide, hence the floor of 0.
    return head + metrics.elidedText(progress.lastStarted, Qt::ElideMiddle, std::max(0, room))
           + tail;
}

RunProgressDisplay::RunProgressDisplay(QProgressBar *bar, StatusLine *statusLine, QWidget *window,
                                       QObject *parent)
    : QObject(parent)
    , m_bar(bar)
    , m_statusLine(statusLine)
    , m_window(window)
{
}

void RunProgressDisplay::begin(int jobs)
{
    m_parallel = jobs > 1;
    // Must be read before showPercent() changes the title; beginning again without end() would
    // save a title that already carries a percent.
    m_idleTitle = m_window->windowTitle();
    m_bar->reset();
    showTotal(0);
}

void RunProgressDisplay::update(const RunProgress &progress, bool stopRequested)
{
    if (progress.total != m_total)
        showTotal(progress.total);
    if (const quint64 total = barTotal(); total > 0) {
        // Keeps the value within the bar's range and the percent at 100 or below.
        const quint64 done = std::min(progress.finished, total);
        m_bar->setValue(int(done));
        showPercent(done);
    }
    if (m_parallel && !stopRequested) {
        m_statusLine->setText(parallelStatusText(progress, m_statusLine->fontMetrics(),
                                                 m_statusLine->contentsRect().width()));
    }
}

void RunProgressDisplay::showTotal(quint64 total)
{
    // Set first, because barTotal() and showPercent() below work from it.
    m_total = total;
    // A range of 0 to 0 is Qt's busy bar.
    m_bar->setRange(0, int(barTotal()));
    if (barTotal() > 0) {
        m_bar->setValue(0);
        showPercent(0);
    }
}

quint64 RunProgressDisplay::barTotal() const
{
    // A count too large for the bar's int shows as a busy bar too.
    return m_total <= quint64(std::numeric_limits<int>::max()) ? m_total : 0;
}

void RunProgressDisplay::end()
{
    m_window->setWindowTitle(m_idleTitle);
}

// Divides by barTotal(), so callers must check that it is not 0. With 44 of 45 files finished,
// 4400 / 45 gives 97.
void RunProgressDisplay::showPercent(quint64 finished)
{
    // Rounded down, so 100 % means every file is done.
    const quint64 percent = finished * 100 / barTotal();
    m_window->setWindowTitle(u"%1 % - %2"_s.arg(percent).arg(m_idleTitle));
}
