/*
 * Carries an encoding run from start to end on behalf of the window: it makes the controls for
 * stopping and looking into the run, and passes the run's signals on to the status line, progress
 * display, file model and report. setRunning turns the controls over at both ends of a run.
 * Stopping has two stages, first letting the running encoders finish and then ending them, and the
 * stage is read from the run itself. A close asked for during a run is remembered in
 * m_closeWhenFinished and carried out by runFinished.
 */
#include "ui/run_controller.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

#include "engine/plan/run_setup.h"
#include "ui/failure_details_dialog.h"
#include "ui/form_controls.h"
#include "ui/run_file_list.h"
#include "ui/run_file_model.h"
#include "ui/run_notifier.h"
#include "ui/run_progress_display.h"
#include "ui/run_report.h"
#include "ui/status_line.h"
#include "ui/window_design.h"

using namespace Qt::StringLiterals;
using namespace FormControls;

namespace {

const QString StopNowText = u"Stopping the running encoders now."_s;
const QString StopCaption = u"&Stop"_s;
const QString StopNowCaption = u"&Stop now"_s;

} // namespace

RunController::RunController(QWidget *window, StatusLine *statusLine,
                             EncodingRun::RunnerFactory runnerFactory)
    : QObject(window)
    , m_window(window)
    , m_statusLine(statusLine)
    , m_run(new EncodingRun(std::move(runnerFactory), this))
    , m_notifier(std::make_unique<DesktopNotifier>())
{
    m_stop = button(window, u"Command1"_s, StopCaption, u"Stop Encoding"_s);
    m_stop->setVisible(false);
    m_stop->setEnabled(false);
    m_details = button(window, u"Details"_s, u"Details"_s, u"What went wrong in the last run"_s);
    m_details->setVisible(false);
    // The list of the run's files, from the first run on; Ctrl+L opens it too.
    m_files =
        button(window, u"Files"_s, u"Files"_s, u"The files of the run, as they go (Ctrl+L)"_s);
    m_files->setEnabled(false);
    m_fileModel = new RunFileModel(this);
    auto *filesShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), window);
    m_escapeStops = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    // On only during a run, so that Escape is not taken from the window's other widgets at other
    // times.
    m_escapeStops->setEnabled(false);
    m_progressBar = named(new QProgressBar(window), u"ProgressBar"_s, u"Wave files encoded"_s);
    m_progressBar->setVisible(false);
    m_progressBar->setFormat(u"%v of %m"_s);
    m_progress = new RunProgressDisplay(m_progressBar, m_statusLine, window, this);

    connect(m_stop, &QPushButton::clicked, this, &RunController::stopClicked);
    connect(m_escapeStops, &QShortcut::activated, this, &RunController::stopClicked);
    connect(m_details, &QPushButton::clicked, this, &RunController::showFailureDetails);
    connect(m_files, &QPushButton::clicked, this, &RunController::showFiles);
    // Disabling the button does not disable this separate shortcut, so the button's state is
    // checked here; before the first run there is no list to open.
    connect(filesShortcut, &QShortcut::activated, this, [this] {
        if (m_files->isEnabled())
            showFiles();
    });
    connect(m_run, &EncodingRun::reported, m_fileModel, &RunFileModel::take);
    connect(m_run, &EncodingRun::progressChanged, m_fileModel, &RunFileModel::takeProgress);
    connect(m_run, &EncodingRun::statusChanged, m_statusLine,
            [this](const QString &text) { m_statusLine->say(text); });
    connect(m_run, &EncodingRun::progressChanged, m_progress, [this](const RunProgress &progress) {
        m_progress->update(progress, m_run->stopRequested());
    });
    // Failures are only collected here; runFinished turns them into the closing text, and the
    // Details button shows them in full.
    connect(m_run, &EncodingRun::fileFailed, this,
            [this](const QString &name, const QString &reason, const QByteArray &outputTail) {
                m_report.addFailure(name, reason, outputTail);
            });
    connect(m_run, &EncodingRun::directoryUnreadable, this,
            [this](const QByteArray &path) { m_report.addUnreadable(path); });
    connect(m_run, &EncodingRun::finished, this, &RunController::runFinished);
}

RunController::~RunController() = default;

QHash<const QAbstractButton *, QString> RunController::widestCaptions() const
{
    // Stop is the one button here whose caption changes, and "Stop now" is the longer of its two.
    return {{m_stop, WindowDesign::shownText(StopNowCaption)}};
}

bool RunController::isRunning() const
{
    return m_run->isRunning();
}

bool RunController::start(const RunOptions &options, const QString &shownDirectory)
{
    if (isRunning())
        return false;
    // Every file would fail alike on such a template or output directory: said once, before
    // the walk.
    if (const QString problem = runProblem(options); !problem.isEmpty()) {
        // Nothing has been reset yet, so the details and file list of the run before stay
        // available.
        m_statusLine->say(problem);
        return false;
    }
    // The run counts beside itself: the total, the percent and the time left come with its
    // progress once the count is in.
    setRunning(true);
    // The display, the report and the model are reset before the run starts, so that its first
    // signals do not mix with what the last run left or get wiped afterwards.
    m_progress->begin(options.jobs);
    m_report.begin(shownDirectory);
    m_fileModel->clear();
    m_run->start(options);
    return true;
}

// The first press lets the running encoders finish; the second ends them.
void RunController::stopClicked()
{
    if (!isRunning())
        return;
    // The button, Escape and the close question share this state: Escape followed by a click on
    // Stop counts as two presses.
    if (m_run->stopRequested()) {
        stopNow();
        return;
    }
    // The run says itself that it waits for the running encoders.
    m_run->requestStop();
    m_stop->setText(StopNowCaption);
}

void RunController::stopNow()
{
    // Asked for before the encoders are ended, so that the run does not go on to further files in
    // their place. When a stop was already requested, this repeats it.
    m_run->requestStop();
    m_run->terminateEncoder();
    m_statusLine->say(StopNowText);
}

// True lets the window close at once. False keeps it open, either because the user wants the run
// to go on or because the close waits for runFinished.
bool RunController::closeDuringRun()
{
    // Closing once more while the window waits for the running encoders: stop now.
    if (m_closeWhenFinished) {
        stopNow();
        return false;
    }
    // The run may have ended while the question was open.
    return askToClose() && !isRunning();
}

void RunController::setNotifier(std::unique_ptr<RunNotifier> notifier)
{
    m_notifier = std::move(notifier);
}

void RunController::setFocusAfterRun(QWidget *widget)
{
    m_focusAfterRun = widget;
}

bool RunController::askToClose()
{
    QMessageBox question(QMessageBox::Question, u"Cantorel"_s, u"Stop after the running files?"_s,
                         QMessageBox::NoButton, m_window);
    question.setObjectName(u"CloseQuestion"_s);
    QPushButton *after = question.addButton(QMessageBox::Yes);
    QPushButton *now = question.addButton(StopNowCaption, QMessageBox::DestructiveRole);
    QPushButton *keep = question.addButton(u"Keep running"_s, QMessageBox::RejectRole);
    question.setDefaultButton(after);
    // Escape, or closing the question, means that the run goes on.
    question.setEscapeButton(keep);
    // Events are handled while the question is open, so the run goes on behind it and may end
    // before the answer.
    question.exec();
    if (question.clickedButton() != after && question.clickedButton() != now)
        return false;
    // The run ended before the close was remembered, so runFinished has not closed the window; the
    // close in progress does it instead.
    if (!isRunning())
        return true;
    // The window goes as soon as the run has ended.
    m_closeWhenFinished = true;
    // The flag is already set, so even a run that ends at once closes the window. If a stop was
    // requested earlier, stopClicked is left out, because it would count as the second press and
    // end the encoders.
    if (question.clickedButton() == now)
        stopNow();
    else if (!m_run->stopRequested())
        stopClicked();
    return true;
}

void RunController::showFailureDetails()
{
    // Made on first use and kept for later runs, with its text replaced at each opening.
    if (!m_failureDetails)
        m_failureDetails = new FailureDetailsDialog(m_window);
    m_failureDetails->setDetails(m_report.detailsText());
    m_failureDetails->show();
    m_failureDetails->raise();
    m_failureDetails->activateWindow();
}

void RunController::showFiles()
{
    // The model has been filled since the run began, so a list opened midway also has the files
    // that came before.
    if (!m_fileList)
        m_fileList = new RunFileList(m_fileModel, m_window);
    m_fileList->show();
    m_fileList->raise();
    m_fileList->activateWindow();
}

void RunController::runFinished(const RunSummary &summary)
{
    const bool away = !m_window->isActiveWindow();
    setRunning(false);
    m_progress->end();
    const QString endText = m_report.endText(summary);
    m_statusLine->say(endText);
    // Someone at the window can read the status line, and a window about to close needs no notice.
    // A null notifier turns notices off.
    if (away && m_notifier && !m_closeWhenFinished)
        m_notifier->notify(endText);
    // Put off to the event loop, so that this slot and the run's signal have returned before the
    // close can take the window and its children down.
    if (m_closeWhenFinished)
        QTimer::singleShot(0, m_window, &QWidget::close);
}

void RunController::setRunning(bool running)
{
    // Undoes "Stop now" from an earlier stop, at the start as well as at the end.
    m_stop->setText(StopCaption);
    if (running) {
        Q_EMIT runningChanged(true);
        m_statusLine->setEnabled(true);
        m_statusLine->say({});
        m_details->setVisible(false);
        m_files->setEnabled(true);
        m_stop->setEnabled(true);
        m_stop->setVisible(true);
        // Comes after Stop is enabled and shown, since a disabled or hidden widget cannot take the
        // focus.
        m_stop->setFocus(Qt::OtherFocusReason);
        m_escapeStops->setEnabled(true);
        m_progressBar->setVisible(true);
        return;
    }
    m_progressBar->setVisible(false);
    m_escapeStops->setEnabled(false);
    // Read before the button is hidden, because hiding it takes the focus away.
    const bool stopHadFocus = m_stop->hasFocus();
    m_stop->setVisible(false);
    m_stop->setEnabled(false);
    m_details->setVisible(m_report.hasDetails());
    // Sent before the focus moves: listeners switch their controls back on here, and the widget
    // due to get the focus may be one of them.
    Q_EMIT runningChanged(false);
    m_statusLine->setEnabled(false);
    // Focus would otherwise wander to whatever comes next in the chain.
    if (stopHadFocus && m_focusAfterRun)
        m_focusAfterRun->setFocus(Qt::OtherFocusReason);
}
