#include "ui/main_window.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include "engine/command_template.h"
#include "engine/encoding_run.h"
#include "engine/native_path.h"
#include "engine/wave_count.h"
#include "process/processors.h"
#include "settings/settings_store.h"
#include "ui/clickable_label.h"
#include "ui/directory_list.h"
#include "ui/drive_list.h"
#include "ui/failure_details_dialog.h"
#include "ui/run_notifier.h"
#include "ui/run_progress_display.h"
#include "ui/run_report.h"

using namespace Qt::StringLiterals;

// The resources of a static library are registered by hand, outside any namespace.
static void initUiResources()
{
    Q_INIT_RESOURCE(ui);
}

namespace {

constexpr double TwipsPerPixel = 15.0;
constexpr int ClientWidth = 5085;
constexpr int ClientHeight = 5400;

const QString SaveFailedText = u"Settings could not be saved."_s;
const QString StopWaitingText = u"Waiting for current job to finish before stopping."_s;
const QString StopNowText = u"Stopping the running encoders now."_s;
const QString StopCaption = u"Stop"_s;
const QString StopNowCaption = u"Stop now"_s;

QIcon cantorelIcon()
{
    initUiResources();
    QIcon icon;
    icon.addFile(u":/cantorel/icons/cantorel-16.png"_s, QSize(16, 16));
    icon.addFile(u":/cantorel/icons/cantorel-32.png"_s, QSize(32, 32));
    return icon;
}

template<typename Widget>
Widget *named(Widget *widget, const QString &name, const QString &tip)
{
    widget->setObjectName(name);
    if (!tip.isEmpty())
        widget->setToolTip(tip);
    return widget;
}

QCheckBox *checkBox(QWidget *parent, const QString &name, const QString &tip)
{
    return named(new QCheckBox(parent), name, tip);
}

QLineEdit *textBox(QWidget *parent, const QString &name, const QString &text, const QString &tip)
{
    return named(new QLineEdit(text, parent), name, tip);
}

QLabel *label(QWidget *parent, const QString &name, const QString &text, const QString &tip = {})
{
    return named(new QLabel(text, parent), name, tip);
}

ClickableLabel *captionLabel(QWidget *parent, const QString &name, const QString &text,
                             const QString &tip)
{
    return named(new ClickableLabel(text, parent), name, tip);
}

QPushButton *button(QWidget *parent, const QString &name, const QString &text, const QString &tip)
{
    return named(new QPushButton(text, parent), name, tip);
}

void toggle(QCheckBox *box)
{
    box->setChecked(box->checkState() == Qt::Unchecked);
}

} // namespace

MainWindow::MainWindow(SettingsStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_run(new EncodingRun({}, this))
    , m_report(new RunReport(m_run, this))
    , m_notifier(std::make_unique<DesktopNotifier>())
{
    setObjectName(u"Form1"_s);
    setWindowTitle(u"Cantorel"_s);
    setWindowIcon(cantorelIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

    createControls();
    placeControls();
    setTabOrderChain();
    connectHandlers();
    formLoad();
    m_selection->setFocus(Qt::OtherFocusReason);
}

MainWindow::~MainWindow() = default;

bool MainWindow::isRunning() const
{
    return m_running;
}

quint64 MainWindow::waveTotal() const
{
    return m_waveTotal;
}

bool MainWindow::countEnabled() const
{
    return m_countEnabled;
}

QByteArray MainWindow::text1Path() const
{
    return m_text1Path;
}

bool MainWindow::openDirectory(const QByteArray &directory)
{
    if (!m_dir1->setPath(directory))
        return false;
    m_drive1->setDrive(m_dir1->path());
    updateFileCount();
    return true;
}

double MainWindow::layoutScale() const
{
    return m_scale;
}

void MainWindow::setNotifier(std::unique_ptr<RunNotifier> notifier)
{
    m_notifier = std::move(notifier);
}

void MainWindow::createControls()
{
    m_selectionFrame = named(new QGroupBox(u"Selection"_s, this), u"SelectionFrame"_s, {});
    m_setupFrame = named(new QGroupBox(u"Setup"_s, this), u"SetupFrame"_s, {});
    m_selectionFrame->setVisible(false);
    m_setupFrame->setVisible(false);
    m_selection = button(this, u"Selection"_s, u"Setup"_s, u"Change between selection and setup"_s);
    m_selection->setVisible(false);
    m_command1 = button(this, u"Command1"_s, StopCaption, u"Stop Encoding"_s);
    m_command1->setVisible(false);
    m_command1->setEnabled(false);
    m_details = button(this, u"Details"_s, u"Details"_s, u"What went wrong in the last run"_s);
    m_details->setVisible(false);
    m_escapeStops = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escapeStops->setEnabled(false);
    m_progressBar = named(new QProgressBar(this), u"ProgressBar"_s, u"Wave files encoded"_s);
    m_progressBar->setVisible(false);
    m_progressBar->setFormat(u"%v of %m"_s);
    m_label9 = label(this, u"Label9"_s, {}, u"Status"_s);
    m_label9->setEnabled(false);
    // Disabled between runs, the status line then says how the run ended, or what went wrong:
    // texts that must not fade into the grey of a disabled control.
    QPalette readable = m_label9->palette();
    readable.setColor(QPalette::Disabled, QPalette::WindowText,
                      readable.color(QPalette::Active, QPalette::WindowText));
    m_label9->setPalette(readable);
    m_progress = new RunProgressDisplay(m_progressBar, m_label9, this, this);

    QWidget *selection = m_selectionFrame;
    m_label18 = label(selection, u"Label18"_s, u"Encode Directory"_s);
    m_drive1 = named(new DriveList(selection), u"Drive1"_s, u"Encode Drive"_s);
    m_dir1 = named(new DirectoryList(selection), u"Dir1"_s, u"Encode Directory"_s);
    m_text1 = textBox(selection, u"Text1"_s, {}, u"Directory to be encoded"_s);
    m_text1->setReadOnly(true);
    m_text1->setEnabled(false);
    m_text1->setFocusPolicy(Qt::NoFocus);
    m_encode = button(selection, u"Encode"_s, u"Encode"_s, u"Start Encoding"_s);
    const QString deleteTip = u"Delete wave files after encoding ?"_s;
    m_check1 = checkBox(selection, u"Check1"_s, deleteTip);
    m_label1 = captionLabel(selection, u"Label1"_s, u"Delete WAV files"_s, deleteTip);
    const QString recurseTip = u"Recurse in to subdirectories ?"_s;
    m_check3 = checkBox(selection, u"Check3"_s, recurseTip);
    m_label2 = captionLabel(selection, u"Label2"_s, u"Recurse"_s, recurseTip);
    m_label15 =
        label(selection, u"Label15"_s, u"0 files"_s, u"The count of wave files to be encoded."_s);

    QWidget *setup = m_setupFrame;
    m_label3 = label(setup, u"Label3"_s, u"Initial Path"_s);
    m_startDirectory = textBox(setup, u"StartDirectory"_s, {}, u"The startup encode directory"_s);
    m_label5 = label(setup, u"Label5"_s, u"Translation File"_s);
    m_transFile = textBox(setup, u"TransFile"_s, u"songs.txt"_s, u"The translation file"_s);
    m_label4 = label(setup, u"Label4"_s, u"Filename Prefix"_s);
    m_label17 = label(setup, u"Label17"_s, u"Filename Suffix"_s);
    m_filePrefix =
        textBox(setup, u"FilePrefix"_s, u"track"_s, u"Filename prefix of files to be translated"_s);
    m_fileSuffix =
        textBox(setup, u"FileSuffix"_s, {}, u"Filename suffix of files to be translated"_s);
    m_label7 = label(setup, u"Label7"_s, u"Encoder String"_s);
    m_encoderFilename =
        textBox(setup, u"EncoderFilename"_s, {},
                u"The encode string (%w=wave file (long), %W=wave file (short), %m=mp3 file, "
                u"%M=mp3 file (w/o path), %p=path (long), %P=path (short), %b=bitrate, "
                u"%k=bitrate (kbit/s))"_s);
    m_label8 = label(setup, u"Label8"_s, u"Bitrate"_s);
    m_combo1 = named(new QComboBox(setup), u"Combo1"_s, u"Bitrate selection"_s);
    m_combo1->setEditable(false);
    for (const QString &bitrate : bitrateEntriesByRate())
        m_combo1->addItem(bitrate, bitrateEntries().indexOf(bitrate));
    m_combo1->setCurrentIndex(-1);
    const QString jobsTip = u"Encoders that run at once (Auto: one per processor)"_s;
    m_jobsLabel = label(setup, u"JobsLabel"_s, u"Jobs"_s, jobsTip);
    m_jobs = named(new QSpinBox(setup), u"Jobs"_s, jobsTip);
    m_jobs->setRange(0, MostJobs);
    // 0 is stored for "let the machine decide".
    m_jobs->setSpecialValueText(u"Auto"_s);
    const QString countTip = u"Count wave files ?"_s;
    m_check2 = checkBox(setup, u"Check2"_s, countTip);
    m_label16 = captionLabel(setup, u"Label16"_s, u"Count Files"_s, countTip);
    m_saveButton = button(setup, u"SaveButton"_s, u"Save Settings"_s, u"Save current setting"_s);
    const QString translateTip = u"Use the translation file to determine MP3 filename ?"_s;
    m_useTrans = checkBox(setup, u"UseTrans"_s, translateTip);
    m_label6 = captionLabel(setup, u"Label6"_s, u"Use Translation File"_s, translateTip);

    // Captions start level with the top of the check box beside them.
    for (QLabel *caption : findChildren<QLabel *>())
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label15->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_label9->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

struct MainWindow::Place
{
    QWidget *widget;
    int left;
    int top;
    int width;
    int height;
};

// Every control's place in the design. Details shares Stop's place: it shows only between runs,
// Stop only during one.
QList<MainWindow::Place> MainWindow::places() const
{
    return {
        {m_selectionFrame, 120, 120, 4815, 4335}, {m_setupFrame, 120, 120, 4815, 4335},
        {m_selection, 120, 4560, 975, 375},       {m_command1, 3960, 4560, 975, 375},
        {m_progressBar, 1215, 4560, 2625, 375},   {m_label9, 120, 5040, 4815, 255},
        {m_details, 3960, 4560, 975, 375},

        {m_label18, 120, 240, 1455, 255},         {m_drive1, 120, 480, 4575, 315},
        {m_dir1, 120, 840, 4575, 2115},           {m_text1, 120, 3000, 4575, 375},
        {m_encode, 3840, 3480, 855, 375},         {m_check1, 120, 3600, 255, 195},
        {m_label1, 480, 3600, 1215, 255},         {m_check3, 120, 3960, 255, 195},
        {m_label2, 480, 3960, 615, 255},          {m_label15, 3720, 3960, 975, 255},

        {m_label3, 120, 240, 855, 255},           {m_startDirectory, 120, 480, 4575, 285},
        {m_label5, 120, 840, 1215, 255},          {m_transFile, 120, 1080, 4575, 285},
        {m_label4, 120, 1440, 1215, 255},         {m_label17, 2520, 1440, 1215, 255},
        {m_filePrefix, 120, 1680, 2175, 285},     {m_fileSuffix, 2520, 1680, 2175, 285},
        {m_label7, 120, 2040, 4095, 255},         {m_encoderFilename, 120, 2280, 4575, 285},
        {m_label8, 120, 2640, 495, 255},          {m_combo1, 120, 2880, 2055, 315},
        {m_jobsLabel, 2520, 2640, 495, 255},      {m_jobs, 2520, 2880, 1095, 315},
        {m_check2, 120, 3480, 255, 195},          {m_label16, 480, 3480, 855, 255},
        {m_saveButton, 3240, 3840, 1455, 375},    {m_useTrans, 120, 3960, 255, 195},
        {m_label6, 480, 3960, 1575, 255},
    };
}

double MainWindow::computeScale(const QList<Place> &places) const
{
    const QFontMetrics metrics = fontMetrics();
    double scale = 1.0;
    auto need = [&scale](double pixels, int twips) {
        scale = std::max(scale, pixels * TwipsPerPixel / twips);
    };

    // Captions must fit their label's width and line height, with a pixel to spare on each side;
    // buttons need room for the frame and the focus rectangle around their caption.
    const int buttonMargin = 2
                             * (style()->pixelMetric(QStyle::PM_ButtonMargin)
                                + style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    for (const Place &place : places) {
        if (const auto *caption = qobject_cast<const QLabel *>(place.widget)) {
            need(metrics.horizontalAdvance(caption->text()) + 2, place.width);
        } else if (const auto *push = qobject_cast<const QPushButton *>(place.widget)) {
            // `Selection` names the frame that the next click shows; "Selection" is the longer.
            // Stop reads "Stop now" once pressed.
            const QString text = push == m_selection  ? u"Selection"_s
                                 : push == m_command1 ? StopNowCaption
                                                      : push->text();
            need(metrics.horizontalAdvance(text) + buttonMargin, place.width);
        }
    }
    need(metrics.height(), 255);
    need(metrics.height() + buttonMargin, 375);

    need(m_startDirectory->sizeHint().height(), 285);
    need(m_combo1->sizeHint().height(), 315);
    need(m_jobs->sizeHint().height(), 315);
    need(m_jobs->sizeHint().width(), 1095);
    need(m_drive1->minimumSizeHint().height(), 315);
    need(m_progressBar->sizeHint().height(), 375);
    need(style()->pixelMetric(QStyle::PM_IndicatorWidth), 255);
    need(style()->pixelMetric(QStyle::PM_IndicatorHeight), 195);
    // The frame's caption sits above its first control.
    need(metrics.height() + 2, 240);

    return std::ceil(scale * 100.0) / 100.0;
}

void MainWindow::placeControls()
{
    const QList<Place> design = places();
    m_scale = computeScale(design);
    auto pixels = [this](int twips) {
        return static_cast<int>(std::lround(twips * m_scale / TwipsPerPixel));
    };
    for (const Place &place : design) {
        place.widget->setGeometry(pixels(place.left), pixels(place.top), pixels(place.width),
                                  pixels(place.height));
    }
    setFixedSize(pixels(ClientWidth), pixels(ClientHeight));
}

void MainWindow::setTabOrderChain()
{
    const QList<QWidget *> chain = {
        m_selection,      m_dir1,       m_text1,     m_encode,   m_check1, m_check3,
        m_startDirectory, m_filePrefix, m_transFile, m_useTrans, m_drive1, m_encoderFilename,
        m_saveButton,     m_combo1,     m_jobs,      m_command1, m_check2, m_fileSuffix};
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void MainWindow::connectHandlers()
{
    connect(m_selection, &QPushButton::clicked, this, &MainWindow::selectionClick);
    connect(m_drive1, &DriveList::driveChanged, this, &MainWindow::drive1Change);
    connect(m_dir1, &DirectoryList::pathChanged, this, &MainWindow::dir1Change);
    connect(m_text1, &QLineEdit::textChanged, this, &MainWindow::text1Change);
    connect(m_check3, &QCheckBox::toggled, this, &MainWindow::check3Click);
    connect(m_label1, &ClickableLabel::clicked, this, &MainWindow::label1Click);
    connect(m_label2, &ClickableLabel::clicked, this, &MainWindow::label2Click);
    connect(m_label6, &ClickableLabel::clicked, this, &MainWindow::label6Click);
    connect(m_encode, &QPushButton::clicked, this, &MainWindow::encodeClick);
    connect(m_command1, &QPushButton::clicked, this, &MainWindow::command1Click);
    connect(m_check2, &QCheckBox::toggled, this, &MainWindow::check2Click);
    connect(m_label16, &ClickableLabel::clicked, this, &MainWindow::label16Click);
    connect(m_saveButton, &QPushButton::clicked, this, &MainWindow::saveButtonClick);

    connect(m_details, &QPushButton::clicked, this, &MainWindow::showFailureDetails);
    connect(m_escapeStops, &QShortcut::activated, this, &MainWindow::command1Click);
    connect(m_run, &EncodingRun::statusChanged, m_progress, &RunProgressDisplay::showStatus);
    connect(m_run, &EncodingRun::progressChanged, m_progress, &RunProgressDisplay::update);
    connect(m_run, &EncodingRun::finished, this, &MainWindow::runFinished);
}

void MainWindow::formLoad()
{
    m_selectionFrame->setVisible(true);
    m_selection->setVisible(true);
    m_waveTotal = 0;
    loadSettings();
    updateFileCount();
}

void MainWindow::loadSettings()
{
    const StoredSetup setup = m_store.load();
    m_combo1->setCurrentIndex(m_combo1->findData(setup.bitRateIndex));

    m_startDirectory->setText(setup.startDirectory);
    const QString start = m_startDirectory->text();
    if (!start.isEmpty() && m_dir1->setPath(nativePath(start))) {
        m_drive1->setDrive(m_dir1->path());
    } else {
        const QByteArray home = QFile::encodeName(QDir::homePath());
        m_dir1->setPath(home);
        m_drive1->setDrive(home);
    }

    m_transFile->setText(setup.translationFilename);
    m_filePrefix->setText(setup.waveFilePrefix);
    m_fileSuffix->setText(setup.waveFileSuffix);
    m_encoderFilename->setText(setup.encoderString);
    m_useTrans->setChecked(setup.useTranslationFile);

    m_check2->setChecked(setup.countWaves);
    setCounting(setup.countWaves);
    m_jobs->setValue(setup.jobs);
    m_label9->setText(m_store.readFailureText());
}

void MainWindow::selectionClick()
{
    if (m_setupFrame->isVisibleTo(this)) {
        m_setupFrame->setVisible(false);
        m_selectionFrame->setVisible(true);
        m_selection->setText(u"Setup"_s);
    } else {
        m_setupFrame->setVisible(true);
        m_selectionFrame->setVisible(false);
        m_selection->setText(u"Selection"_s);
    }
}

void MainWindow::drive1Change()
{
    // Staying on a directory of the picked place keeps the start directory when the drive list
    // is set to the place that already holds it.
    if (m_drive1->placeIndexFor(m_dir1->path()) != m_drive1->currentIndex())
        m_dir1->setPath(m_drive1->drivePath());
    updateFileCount();
}

void MainWindow::dir1Change()
{
    setText1(m_dir1->listIndex());
    updateFileCount();
}

void MainWindow::text1Change()
{
    m_startDirectory->setText(m_dir1->entryText(m_dir1->listIndex()));
}

void MainWindow::check3Click()
{
    updateFileCount();
}

void MainWindow::label1Click()
{
    toggle(m_check1);
}

void MainWindow::label2Click()
{
    toggle(m_check3);
    updateFileCount();
}

void MainWindow::label6Click()
{
    toggle(m_useTrans);
}

void MainWindow::check2Click()
{
    const bool on = m_check2->isChecked();
    setCounting(on);
    if (on)
        updateFileCount();
}

void MainWindow::label16Click()
{
    const bool on = m_check2->checkState() == Qt::Unchecked;
    m_check2->setChecked(on);
    setCounting(on);
    if (on)
        updateFileCount();
}

void MainWindow::saveButtonClick()
{
    StoredSetup setup;
    setup.bitRateIndex = m_combo1->currentData().toInt();
    setup.startDirectory = m_startDirectory->text();
    setup.translationFilename = m_transFile->text();
    setup.waveFilePrefix = m_filePrefix->text();
    setup.waveFileSuffix = m_fileSuffix->text();
    setup.encoderString = m_encoderFilename->text();
    setup.useTranslationFile = m_useTrans->isChecked();
    setup.countWaves = m_check2->isChecked();
    setup.jobs = m_jobs->value();
    if (!m_store.save(setup))
        m_label9->setText(SaveFailedText);
    else if (m_label9->text() == SaveFailedText)
        m_label9->clear();
}

void MainWindow::encodeClick()
{
    if (m_running)
        return;
    // Every file would fail alike on such a template: said once, before the walk.
    const QByteArray commandTemplate = m_encoderFilename->text().toUtf8();
    const TemplateWords words = SplitCommandTemplate(commandTemplate);
    const QString problem = !words.ok()             ? words.error
                            : words.words.isEmpty() ? u"The encoder template is empty."_s
                                                    : QString();
    if (!problem.isEmpty()) {
        m_progress->showStatus(problem);
        return;
    }
    setRunning(true);
    const QByteArray directory = m_text1Path;
    // Only the run's own count adds up sizes, for the time left; the counts made while browsing
    // need none.
    updateFileCount(true);

    RunOptions options;
    options.directory = directory;
    options.recurse = m_check3->isChecked();
    options.deleteWaveFiles = m_check1->isChecked();
    options.commandTemplate = commandTemplate;
    options.bitrate = m_combo1->currentText().toLatin1();
    options.useTranslation = m_useTrans->isChecked();
    options.translationFile = nativePath(m_transFile->text());
    options.prefix = m_filePrefix->text().toUtf8();
    options.suffix = m_fileSuffix->text().toUtf8();
    options.countEnabled = m_countEnabled;
    options.jobs = encoderSlots(m_jobs->value());
    options.waveTotal = m_waveTotal;
    options.waveBytesTotal = m_countEnabled ? m_waveBytes : 0;
    m_progress->begin(options.jobs, m_countEnabled ? m_waveTotal : 0);
    m_report->begin(m_text1->text(), m_countEnabled ? m_waveTotal : 0);
    m_run->start(options);
}

// The first press lets the running encoders finish; the second ends them.
void MainWindow::command1Click()
{
    if (!m_running)
        return;
    if (m_run->stopRequested()) {
        stopNow();
        return;
    }
    m_run->requestStop();
    m_progress->stopping();
    m_progress->showStatus(StopWaitingText);
    m_command1->setText(StopNowCaption);
}

void MainWindow::stopNow()
{
    m_run->requestStop();
    m_progress->stopping();
    m_run->terminateEncoder();
    m_progress->showStatus(StopNowText);
}

void MainWindow::showFailureDetails()
{
    if (!m_failureDetails)
        m_failureDetails = new FailureDetailsDialog(this);
    m_failureDetails->setDetails(m_report->detailsText());
    m_failureDetails->show();
    m_failureDetails->raise();
    m_failureDetails->activateWindow();
}

void MainWindow::runFinished(const RunSummary &summary)
{
    // The path box stays on the directory just encoded, so that it, the count and the next
    // Encode agree; a selected entry of the list stays only selected.
    updateFileCount();
    const bool away = !isActiveWindow();
    setRunning(false);
    m_progress->end();
    const QString endText = m_report->endText(summary);
    m_progress->showStatus(endText);
    if (away && m_notifier && !m_closeWhenFinished)
        m_notifier->notify(endText);
    if (m_closeWhenFinished)
        QTimer::singleShot(0, this, &QWidget::close);
}

// Counting on shows the count label, counting off hides it; the last count stays on it.
void MainWindow::setCounting(bool on)
{
    m_label15->setVisible(on);
    m_label15->setEnabled(on);
    m_countEnabled = on;
}

void MainWindow::updateFileCount(bool withSizes)
{
    if (!m_countEnabled)
        return;
    m_waveTotal = 0;
    m_waveBytes = 0;
    const WaveCount count = CountWaveFiles(m_text1Path, m_check3->isChecked(), withSizes);
    m_waveTotal = count.waveFiles;
    m_waveBytes = count.waveBytes;
    m_label15->setText(u" "_s + QString::number(m_waveTotal) + u" files"_s);
    m_label15->setEnabled(true);
}

void MainWindow::setRunning(bool running)
{
    m_running = running;
    m_command1->setText(StopCaption);
    if (running) {
        for (QWidget *control : QList<QWidget *>{m_selection, m_selectionFrame, m_dir1, m_drive1,
                                                 m_encode, m_check1, m_check3})
            control->setEnabled(false);
        m_label9->setEnabled(true);
        m_progress->showStatus({});
        m_details->setVisible(false);
        m_command1->setEnabled(true);
        m_command1->setVisible(true);
        m_command1->setFocus(Qt::OtherFocusReason);
        m_escapeStops->setEnabled(true);
        m_progressBar->setVisible(true);
    } else {
        m_progressBar->setVisible(false);
        m_escapeStops->setEnabled(false);
        const bool stopHadFocus = m_command1->hasFocus();
        m_command1->setVisible(false);
        m_command1->setEnabled(false);
        m_details->setVisible(m_report->hasDetails());
        for (QWidget *control : QList<QWidget *>{m_selectionFrame, m_selection, m_dir1, m_drive1,
                                                 m_encode, m_check1, m_check3})
            control->setEnabled(true);
        m_label9->setEnabled(false);
        // Focus would otherwise wander to whatever comes next in the chain.
        if (stopHadFocus)
            m_encode->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::setText1(int dir1Index)
{
    m_text1Path = m_dir1->entryPath(dir1Index);
    m_text1->setText(m_dir1->entryText(dir1Index));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_running) {
        event->accept();
        return;
    }
    event->ignore();
    // Closing once more while the window waits for the running encoders: stop now.
    if (m_closeWhenFinished) {
        stopNow();
        return;
    }
    if (!askToClose())
        return;
    // The run may have ended while the question was open.
    if (!m_running)
        event->accept();
}

// Asks how to close during a run; false when the run is to go on.
bool MainWindow::askToClose()
{
    QMessageBox question(QMessageBox::Question, u"Cantorel"_s, u"Stop after the running files?"_s,
                         QMessageBox::NoButton, this);
    question.setObjectName(u"CloseQuestion"_s);
    QPushButton *after = question.addButton(QMessageBox::Yes);
    QPushButton *now = question.addButton(StopNowCaption, QMessageBox::DestructiveRole);
    QPushButton *keep = question.addButton(u"Keep running"_s, QMessageBox::RejectRole);
    question.setDefaultButton(after);
    question.setEscapeButton(keep);
    question.exec();
    if (question.clickedButton() != after && question.clickedButton() != now)
        return false;
    if (!m_running)
        return true;
    // The window goes as soon as the run has ended.
    m_closeWhenFinished = true;
    if (question.clickedButton() == now)
        stopNow();
    else if (!m_run->stopRequested())
        command1Click();
    return true;
}

int runWindow(QApplication &app, const QByteArray &directory)
{
    QApplication::setApplicationName(u"Cantorel"_s);
    QApplication::setOrganizationName(u"Cantorel"_s);
    QApplication::setWindowIcon(cantorelIcon());
    const std::unique_ptr<QSettings> settings = SettingsStore::openUserSettings();
    SettingsStore store(*settings);
    MainWindow window(store);
    if (!directory.isEmpty())
        window.openDirectory(directory);
    window.show();
    return app.exec();
}
