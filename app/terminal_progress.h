#pragma once

#include <cstdio>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "engine/run/run_progress.h"

/// The progress line on a terminal: one line on standard error, redrawn in place, with the files
/// done (of the total, when counted), the time gone and left, the encoders running and the file
/// started last. Everything else that is printed goes above it.
class TerminalProgress : public QObject
{
public:
    /// Whether standard error is a terminal that can redraw a line in place.
    static bool available();

    explicit TerminalProgress(QObject *parent = nullptr);

    /// Shows where the run stands now; the line is redrawn at most every 100 ms, and the latest
    /// state always reaches it.
    void update(const RunProgress &progress);
    /// Writes whole lines to `stream` above the progress line.
    void printAbove(FILE *stream, const QByteArray &lines);
    /// Writes the last lines above the progress line, draws its final state and ends it; later
    /// calls print plainly.
    void end(const QByteArray &lastLines);

private:
    QByteArray line() const;
    void draw();

    // Started when the first progress comes: until then there is no line to draw.
    bool started() const { return m_sinceUpdate.isValid(); }

    RunProgress m_progress;
    bool m_ended = false;
    // Since the progress came, for the time gone and left between two of them.
    QElapsedTimer m_sinceUpdate;
    QElapsedTimer m_sinceDraw;
    QTimer m_redraw;
};
