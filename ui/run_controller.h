#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

#include "engine/run/encoding_run.h"
#include "ui/run_report.h"

class QAbstractButton;
class QProgressBar;
class QPushButton;
class QShortcut;
class QWidget;
class FailureDetailsDialog;
class RunNotifier;
class RunProgressDisplay;
class RunFileList;
class RunFileModel;
class StatusLine;

/// The window's runs: starts one, shows where it stands (the progress bar, the window title, the
/// status line), stops it in two stages (Stop lets the running encoders finish, a second press
/// or Escape ends them), says how it ended (on the status line, and on the desktop when the
/// window is not active), offers the failures' details, and closes the window after a run when
/// the user asked to close during it. It is the one place that listens to the run.
class RunController : public QObject
{
    Q_OBJECT
public:
    /// Puts the progress bar, Stop and Details into `window` and speaks on `statusLine`; both
    /// must outlive the controller. `runnerFactory` makes the run's command runners (see
    /// EncodingRun).
    RunController(QWidget *window, StatusLine *statusLine,
                  EncodingRun::RunnerFactory runnerFactory = {});
    ~RunController() override;

    /// The buttons of the controller that show a wider caption than their first one, with that
    /// caption: Stop reads "Stop now" once pressed.
    QHash<const QAbstractButton *, QString> widestCaptions() const;

    bool isRunning() const;
    /// Starts a run with `options` of the directory shown as `shownDirectory`. False, with the
    /// reason on the status line and no run, when the options cannot run.
    bool start(const RunOptions &options, const QString &shownDirectory);
    /// The Stop button: the first press lets the running encoders finish, the second ends them.
    void stopClicked();
    /// Ends the running encoders at once; their waves are kept.
    void stopNow();
    /// The user asked to close the window during a run: asks whether to stop after the running
    /// files, stop now or keep running, and closes the window once the run has ended. Asked
    /// again while waiting for the running encoders, it stops now. True when the window may
    /// close at once: the run ended while the question was open.
    bool closeDuringRun();

    /// Replaces what tells the user away from the window that a run has ended.
    void setNotifier(std::unique_ptr<RunNotifier> notifier);
    /// Where the keyboard focus goes after a run when Stop had it.
    void setFocusAfterRun(QWidget *widget);

Q_SIGNALS:
    /// A run began or ended; between runs the window's choices are open again.
    void runningChanged(bool running);

private:
    void setRunning(bool running);
    void runFinished(const RunSummary &summary);
    void showFailureDetails();
    void showFiles();
    // False when the user chose to keep running.
    bool askToClose();

    QWidget *m_window;
    StatusLine *m_statusLine;
    EncodingRun *m_run;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_details = nullptr;
    QPushButton *m_files = nullptr;
    QShortcut *m_escapeStops = nullptr;
    RunProgressDisplay *m_progress = nullptr;
    RunReport m_report;
    std::unique_ptr<RunNotifier> m_notifier;
    FailureDetailsDialog *m_failureDetails = nullptr;
    RunFileModel *m_fileModel = nullptr;
    RunFileList *m_fileList = nullptr;
    QWidget *m_focusAfterRun = nullptr;
    bool m_closeWhenFinished = false;
};
