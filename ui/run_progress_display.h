#pragma once

#include <QObject>
#include <QString>

// The time left is shown as timeLeftText gives it.
#include "engine/run/run_progress.h"

class QFontMetrics;
class QProgressBar;
class QWidget;
class StatusLine;

/// The status text of a run with several encoders at once: "Encoding 7 of 45 (15 running): NAME",
/// without " of 45" when nothing was counted, with " – 2:35 left" once the time left is known. When
/// the text is wider than `width` pixels the name gives way (elided in the middle), so that the
/// counts and the time left stay readable.
QString parallelStatusText(const RunProgress &progress, const QFontMetrics &metrics, int width);

/// Shows where a run stands: the files done on the progress bar (a busy bar when nothing was
/// counted), the percent in the window title and, when several encoders run at once, the progress
/// text on the status line. A run of one encoder keeps the engine's own status texts.
class RunProgressDisplay : public QObject
{
    Q_OBJECT
public:
    /// Shows on `bar`, `statusLine` and the title of `window`; all must outlive the display.
    RunProgressDisplay(QProgressBar *bar, StatusLine *statusLine, QWidget *window,
                       QObject *parent = nullptr);

    /// Gets ready for a run of `jobs` encoders at once; the bar is busy until a count is in.
    void begin(int jobs);
    /// Shows `progress`, as the run reports it after every start and end of a file and when its
    /// count is in. Once a stop is requested the status line keeps saying so while the running
    /// encoders finish.
    void update(const RunProgress &progress, bool stopRequested);
    /// The run has ended: the window title is its own again.
    void end();

private:
    void showPercent(quint64 finished);
    void showTotal(quint64 total);
    // The count the bar shows: 0 when none was reported or it does not fit the bar.
    quint64 barTotal() const;

    QProgressBar *m_bar;
    StatusLine *m_statusLine;
    QWidget *m_window;
    QString m_idleTitle;
    // The count the run reported.
    quint64 m_total = 0;
    bool m_parallel = false;
};
