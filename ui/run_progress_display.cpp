#include "ui/run_progress_display.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include "engine/encoding_run.h"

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
    return head + metrics.elidedText(progress.lastStarted, Qt::ElideMiddle, std::max(0, room))
           + tail;
}

RunProgressDisplay::RunProgressDisplay(QProgressBar *bar, QLabel *statusLine, QWidget *window,
                                       QObject *parent)
    : QObject(parent)
    , m_bar(bar)
    , m_statusLine(statusLine)
    , m_window(window)
    , m_statusTip(statusLine->toolTip())
{
}

void RunProgressDisplay::begin(int jobs)
{
    m_parallel = jobs > 1;
    m_stopping = false;
    m_idleTitle = m_window->windowTitle();
    m_bar->reset();
    showTotal(0);
}

void RunProgressDisplay::update(const RunProgress &progress)
{
    if (progress.total != m_reportedTotal)
        showTotal(progress.total);
    if (m_total > 0) {
        const quint64 done = std::min(progress.finished, m_total);
        m_bar->setValue(int(done));
        showPercent(done);
    }
    if (m_parallel && !m_stopping) {
        m_statusLine->setText(parallelStatusText(progress, m_statusLine->fontMetrics(),
                                                 m_statusLine->contentsRect().width()));
    }
}

void RunProgressDisplay::showTotal(quint64 total)
{
    m_reportedTotal = total;
    // A range of 0 to 0 is Qt's busy bar; a count too large for the bar's int shows as one too.
    const bool fits = total > 0 && total <= quint64(std::numeric_limits<int>::max());
    m_total = fits ? total : 0;
    m_bar->setRange(0, fits ? int(total) : 0);
    if (fits) {
        m_bar->setValue(0);
        showPercent(0);
    }
}

void RunProgressDisplay::showStatus(const QString &text)
{
    const QString shown = m_statusLine->fontMetrics().elidedText(
        text, Qt::ElideMiddle, m_statusLine->contentsRect().width());
    m_statusLine->setText(shown);
    m_statusLine->setToolTip(shown == text ? m_statusTip : text);
}

void RunProgressDisplay::stopping()
{
    m_stopping = true;
}

void RunProgressDisplay::end()
{
    m_window->setWindowTitle(m_idleTitle);
}

void RunProgressDisplay::showPercent(quint64 finished)
{
    // Rounded down, so 100 % means every file is done.
    const quint64 percent = finished * 100 / m_total;
    m_window->setWindowTitle(u"%1 % - %2"_s.arg(percent).arg(m_idleTitle));
}
