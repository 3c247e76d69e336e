/*
 * Builds the application's window, joins its parts by signals and runs it. Opening a directory,
 * from the list, a drop, the dialog or the typed start directory, leads to directoryOpened, which
 * refreshes the setup, the template preview and the file count. Preview, count and run take their
 * options from runOptions, which reads both frames anew at each call. The parts must exist and be
 * connected before loadSetup, whose opening of the start directory relies on those handlers. While
 * a run goes on, runningChanged switches off what could change the directory or the options.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include "engine/fs/native_path.h"
#include "engine/plan/background_count.h"
#include "engine/plan/run_setup.h"
#include "settings/settings_store.h"
#include "ui/folder_drop.h"
#include "ui/form_controls.h"
#include "ui/run_controller.h"
#include "ui/run_notifier.h"
#include "ui/selection_frame.h"
#include "ui/setup_frame.h"
#include "ui/status_line.h"
#include "ui/window_design.h"

using namespace Qt::StringLiterals;

// The resources of a static library are registered by hand, outside any namespace.
static void initUiResources()
{
    Q_INIT_RESOURCE(ui);
}

namespace {

const QString SaveFailedText = u"Settings could not be saved."_s;
const QString NotADirectoryText = u"Not a directory: %1"_s;
// The mnemonic changes with the caption: Alt+T leads to the setup, Alt+L back to the selection.
const QString ShowSetupCaption = u"Se&tup"_s;
const QString ShowSelectionCaption = u"Se&lection"_s;

QIcon cantorelIcon()
{
    // The icon paths below are found only once the resources are registered.
    initUiResources();
    QIcon icon;
    icon.addFile(u":/cantorel/icons/cantorel-16.png"_s, QSize(16, 16));
    icon.addFile(u":/cantorel/icons/cantorel-32.png"_s, QSize(32, 32));
    return icon;
}

QString askForDirectory(QWidget *parent, const QString &start)
{
    return QFileDialog::getExistingDirectory(parent, u"Encode Directory"_s, start);
}

// Leaving the box in another way than by Save or Discard, such as with Escape, counts as Cancel,
// so the window stays open.
MainWindow::UnsavedSetupAnswer askToSaveSetup(QWidget *parent)
{
    const QMessageBox::StandardButton answer = QMessageBox::question(
        parent, u"Cantorel"_s, u"The setup has changed since it was saved. Save it?"_s,
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save)
        return MainWindow::UnsavedSetupAnswer::Save;
    if (answer == QMessageBox::Discard)
        return MainWindow::UnsavedSetupAnswer::Discard;
    return MainWindow::UnsavedSetupAnswer::Cancel;
}

} // namespace

MainWindow::MainWindow(SettingsStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_chooseDirectory(askForDirectory)
    , m_askUnsavedSetup(askToSaveSetup)
{
    setObjectName(u"Form1"_s);
    setWindowTitle(u"Cantorel"_s);
    setWindowIcon(cantorelIcon());
    // CustomizeWindowHint drops the default title bar buttons, so only the ones listed here are
    // asked for; there is no maximize button among them.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

    m_selectionFrame = new SelectionFrame(this);
    m_setupFrame = new SetupFrame(this);
    m_setupFrame->setVisible(false);
    m_frameSwitch = FormControls::button(this, u"Selection"_s, ShowSetupCaption,
                                         u"Change between selection and setup"_s);
    m_statusLine = FormControls::named(new StatusLine(u"Status"_s, this), u"Label9"_s);
    m_statusLine->setEnabled(false);
    m_runs = new RunController(this, m_statusLine);
    m_runs->setFocusAfterRun(m_selectionFrame->encodeButton());
    // Made after the frames, the switch, the status line and the run's controls, because it
    // watches only the widgets that are inside the window at this moment.
    m_folderDrop = new FolderDrop(this);
    m_count = new BackgroundCount(this);

    // The switch names the frame that the next click shows: "Selection" is the longer caption.
    QHash<const QAbstractButton *, QString> widestCaptions = m_runs->widestCaptions();
    // The layout needs the longer caption up front: the switch starts with the shorter one, and
    // switchFrames changes the text without laying out again.
    widestCaptions.insert(m_frameSwitch, WindowDesign::shownText(ShowSelectionCaption));
    m_scale = WindowDesign::layOut(*this, widestCaptions);
    WindowDesign::chainTabOrder(*this);
    connectParts();
    loadSetup();
    m_frameSwitch->setFocus(Qt::OtherFocusReason);
}

MainWindow::~MainWindow() = default;

bool MainWindow::isRunning() const
{
    return m_runs->isRunning();
}

quint64 MainWindow::waveTotal() const
{
    return m_selectionFrame->waveTotal();
}

bool MainWindow::countEnabled() const
{
    return m_setupFrame->countWaves();
}

QByteArray MainWindow::directory() const
{
    return m_selectionFrame->directory();
}

double MainWindow::layoutScale() const
{
    return m_scale;
}

void MainWindow::setNotifier(std::unique_ptr<RunNotifier> notifier)
{
    m_runs->setNotifier(std::move(notifier));
}

void MainWindow::setDirectoryChooser(DirectoryChooser chooser)
{
    m_chooseDirectory = std::move(chooser);
}

void MainWindow::setUnsavedSetupQuestion(UnsavedSetupQuestion question)
{
    m_askUnsavedSetup = std::move(question);
}

void MainWindow::connectParts()
{
    connect(m_frameSwitch, &QPushButton::clicked, this, &MainWindow::switchFrames);
    connect(m_selectionFrame, &SelectionFrame::directoryOpened, this, &MainWindow::directoryOpened);
    connect(m_selectionFrame, &SelectionFrame::recurseChanged, this, &MainWindow::updateFileCount);
    connect(m_selectionFrame, &SelectionFrame::encodeClicked, this, &MainWindow::encodeClicked);
    connect(m_selectionFrame, &SelectionFrame::browseClicked, this, &MainWindow::chooseDirectory);
    connect(m_setupFrame, &SetupFrame::previewInputsChanged, this,
            &MainWindow::updateTemplatePreview);
    connect(m_setupFrame, &SetupFrame::countingChanged, this, &MainWindow::countingChanged);
    connect(m_setupFrame, &SetupFrame::skippedFilesChanged, this, &MainWindow::updateFileCount);
    connect(m_setupFrame, &SetupFrame::startDirectoryEntered, this,
            &MainWindow::startDirectoryEntered);
    connect(m_setupFrame, &SetupFrame::saveClicked, this, &MainWindow::saveSetup);
    connect(m_folderDrop, &FolderDrop::folderDropped, this, &MainWindow::openDirectory);
    connect(m_runs, &RunController::runningChanged, this, &MainWindow::runningChanged);
    // Only the latest count asked for is said: a newer one gives up the one still out.
    connect(m_count, &BackgroundCount::counted, m_selectionFrame, &SelectionFrame::showCount);
}

// The setup is shown whole before the directory opens, so that the opening draws the template
// preview once and counts once, both on the whole setup.
void MainWindow::loadSetup()
{
    const StoredSetup setup = m_store.load();
    m_setupFrame->setSetup(setup);
    m_selectionFrame->setCountShown(setup.countWaves);
    m_selectionFrame->openStartDirectory(setup.startDirectory);
    m_statusLine->say(m_store.readFailureText());
}

void MainWindow::switchFrames()
{
    // Asks whether the frame would show if the window did, so the answer holds even while the
    // window itself is hidden.
    const bool showSetup = !m_setupFrame->isVisibleTo(this);
    m_setupFrame->setVisible(showSetup);
    m_selectionFrame->setVisible(!showSetup);
    m_frameSwitch->setText(showSetup ? ShowSelectionCaption : ShowSetupCaption);
}

void MainWindow::directoryOpened()
{
    // Goes first, because the preview and the count build their options from the setup frame too.
    // This fills in the frame only; the store is written by saveSetup alone.
    m_setupFrame->setStartDirectory(m_selectionFrame->shownDirectory());
    updateTemplatePreview();
    updateFileCount();
}

// Counting on shows the count label, counting off hides it; the last count stays on it, and one
// still out is given up: switched off, counting should cost nothing.
void MainWindow::countingChanged(bool on)
{
    m_selectionFrame->setCountShown(on);
    if (on) {
        updateFileCount();
    } else if (m_count->isCounting()) {
        // The label still says that a count is under way, and the cancelled one will not replace
        // that text, so the last count is put back.
        m_count->cancel();
        m_selectionFrame->showLastCount();
    }
}

bool MainWindow::saveSetup()
{
    // Read once, so that what setSaved takes as the saved state is exactly what the store was
    // given. After a failed save that state stays as it was, and closing the window asks again.
    const StoredSetup setup = m_setupFrame->setup();
    if (!m_store.save(setup)) {
        m_statusLine->say(SaveFailedText, StatusLine::Notice::SaveFailed);
        return false;
    }
    m_setupFrame->setSaved(setup);
    m_statusLine->withdraw(StatusLine::Notice::SaveFailed);
    return true;
}

bool MainWindow::setupMayBeLeft()
{
    if (!m_setupFrame->changedSinceSaved(m_selectionFrame->shownDirectory()))
        return true;
    switch (m_askUnsavedSetup(this)) {
    case UnsavedSetupAnswer::Save:
        // A failed save keeps the window open, with the failure on the status line, rather than
        // losing the changes.
        return saveSetup();
    case UnsavedSetupAnswer::Discard:
        return true;
    case UnsavedSetupAnswer::Cancel:
        break;
    }
    return false;
}

bool MainWindow::openDirectory(const QByteArray &path)
{
    // Refused without a message: the path box has to stay on the directory being encoded, and the
    // status line belongs to the run.
    if (isRunning())
        return false;
    if (!m_selectionFrame->openDirectory(path)) {
        m_statusLine->say(NotADirectoryText.arg(displayPath(path)),
                          StatusLine::Notice::NotADirectory);
        return false;
    }
    m_statusLine->withdraw(StatusLine::Notice::NotADirectory);
    return true;
}

void MainWindow::startDirectoryEntered(const QString &typed)
{
    QString path = typed.trimmed();
    // Only a tilde that stands alone or before a slash is replaced. With the home directory
    // /home/u, "~/Music" becomes "/home/u/Music", while "~name/Music" stays as typed.
    if (path == u"~"_s || path.startsWith(u"~/"_s))
        path.replace(0, 1, QDir::homePath());
    openDirectory(nativePath(path));
}

void MainWindow::chooseDirectory()
{
    const QString chosen = m_chooseDirectory(this, displayPath(directory()));
    if (!chosen.isEmpty())
        openDirectory(nativePath(chosen));
}

void MainWindow::encodeClicked()
{
    // The result can be ignored, since the controller puts a problem with the options on the
    // status line itself.
    m_runs->start(runOptions(), m_selectionFrame->shownDirectory());
}

// What picks the directory or the run's options is off while a run goes on. The path box stays
// on the directory just encoded, so that it, the count and the next Encode agree.
void MainWindow::runningChanged(bool running)
{
    m_frameSwitch->setEnabled(!running);
    m_selectionFrame->setChoosingEnabled(!running);
    m_folderDrop->setEnabled(!running);
    // The run may have deleted wave files, so the count from before it may no longer hold.
    if (!running)
        updateFileCount();
}

// With skipping on, the count reads every MP3 in the tree: on a slow card or a large library that
// takes minutes, which the window spends answering. The run counts for itself.
void MainWindow::updateFileCount()
{
    if (!countEnabled())
        return;
    // Said before the count starts, so that this text cannot cover a result that comes quickly.
    m_selectionFrame->showCounting();
    m_count->start(runOptions(), 0, false);
}

void MainWindow::updateTemplatePreview()
{
    m_setupFrame->showPreviewFor(runOptions());
}

RunOptions MainWindow::runOptions() const
{
    // The stored setup gives the base; the two choices made on the selection frame are then laid
    // over it. Callers get a copy, so changes to the controls during a run do not reach the
    // options it was started with.
    RunOptions options = runOptionsFor(directory(), m_setupFrame->setup());
    options.recurse = m_selectionFrame->recurse();
    options.deleteWaveFiles = m_selectionFrame->deleteWaves();
    return options;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // During a run the controller decides. When the user agrees to stop, it usually refuses this
    // close and closes the window again after the run has ended; that second close then comes to
    // the question about the setup.
    if (isRunning())
        event->setAccepted(m_runs->closeDuringRun());
    else
        event->setAccepted(setupMayBeLeft());
}

int runWindow(QApplication &app, const QByteArray &directory)
{
    // Set before the settings are opened, because a QSettings made without names takes them from
    // the application.
    QApplication::setApplicationName(u"Cantorel"_s);
    QApplication::setOrganizationName(u"Cantorel"_s);
    QApplication::setWindowIcon(cantorelIcon());
    const std::unique_ptr<QSettings> settings = SettingsStore::openUserSettings();
    SettingsStore store(*settings);
    // Declared after the store and the settings, so it is destroyed before them; the window keeps
    // a reference to the store.
    MainWindow window(store);
    // A path that cannot be opened leaves the stored start directory in place, with a message on
    // the status line.
    if (!directory.isEmpty())
        window.openDirectory(directory);
    window.show();
    return app.exec();
}
