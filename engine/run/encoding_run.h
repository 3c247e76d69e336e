#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "engine/plan/run_options.h"
#include "engine/run/run_events.h"
#include "engine/run/run_progress.h"
#include "engine/run/run_summary.h"

class CommandRunner;

/// One encoding run: walks the directory (wave files first, then each subdirectory depth first),
/// names each MP3, expands the command template, runs the encoder and waits for it without
/// blocking the event loop, deletes a wave file when asked and its MP3 is good, and reports each
/// step through `reported` (and its words through `statusChanged`).
class EncodingRun : public QObject
{
    Q_OBJECT
public:
    /// Makes the runner of one encoder slot; the default makes the platform's runner. It is called
    /// once for each slot a run needs, and the runners are kept for later runs.
    using RunnerFactory = std::function<CommandRunner *(QObject *parent)>;

    explicit EncodingRun(RunnerFactory runnerFactory = {}, QObject *parent = nullptr);
    ~EncodingRun() override;

    /// Starts a run; `finished` follows when it has ended. Must not be called while running.
    void start(const RunOptions &options);
    /// Whether a run with `options` captures its encoders' output rather than passing it on: when
    /// encoders run side by side, their lines would mix.
    static bool capturesOutput(const RunOptions &options);
    /// Why `options` cannot run, or empty: an output directory inside the tree being encoded
    /// (the walk would enter it), or one that cannot be created. Creates the output directory.
    static QString setupProblem(const RunOptions &options);
    /// Stop: no further encoder or delete starts; the running encoders run to their end.
    void requestStop();
    /// Ends the running encoders at once. Their files count as ended while encoding, not as
    /// failed, unless their encoder wrote its MP3 all the same; their wave files are kept.
    void terminateEncoder();
    /// The encoders running now.
    int runningEncoders() const;

    bool isRunning() const;
    bool stopRequested() const;

Q_SIGNALS:
    /// A step of the run, for a front end to put in its own words.
    void reported(const RunEvent &event);
    /// The same step in the run's own words (statusText), exactly as the status line shows it.
    void statusChanged(const QString &text);
    /// The argument vector of an encoder about to start (in a dry run: instead of starting it).
    void commandReady(const QList<QByteArray> &arguments);
    /// A directory that vanished or could not be read; the walk goes on without it.
    void directoryUnreadable(const QByteArray &path);
    /// A file that failed, with the reason as the end text names it, and the last lines of its
    /// encoder as a terminal would show them: both streams in the order written, a line redrawn in
    /// place as it stood last, escape sequences gone; each line ended by a newline.
    /// Not for a file that stop now ended, nor for the files that end after the first one whose
    /// volume was full: the end text counts those.
    void fileFailed(const QString &name, const QString &reason, const QByteArray &outputTail);
    /// A whole line that an encoder wrote, when encoders run side by side and their output is
    /// captured rather than passed on: `channel` 1 for standard output, 2 for standard error. The
    /// line is as a terminal would show it once the output went on below it, so a progress meter
    /// redrawn in place gives its lines when it is done, not once per drawing.
    void encoderOutput(const QString &name, int channel, const QByteArray &line);
    void progressChanged(const RunProgress &progress);
    void finished(const RunSummary &summary);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
