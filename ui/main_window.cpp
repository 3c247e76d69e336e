#include "ui/main_window.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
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
#include <QSignalBlocker>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include "engine/command_template.h"
#include "engine/encoding_run.h"
#include "engine/native_path.h"
#include "engine/run_setup.h"
#include "engine/wave_count.h"
#include "process/processors.h"
#include "settings/settings_store.h"
#include "ui/clickable_label.h"
#include "ui/directory_list.h"
#include "ui/drive_list.h"
#include "ui/failure_details_dialog.h"
#include "ui/folder_drop.h"
#include "ui/path_box.h"
#include "ui/run_notifier.h"
#include "ui/run_progress_display.h"
#include "ui/run_report.h"
#include "ui/template_preview.h"

using namespace Qt::StringLiterals;

// The resources of a static library are registered by hand, outside any namespace.
static void initUiResources()
{
    Q_INIT_RESOURCE(ui);
}

namespace {

constexpr double TwipsPerPixel = 15.0;
constexpr int ClientWidth = 5085;
constexpr int ClientHeight = 6600;

const QString SaveFailedText = u"Settings could not be saved."_s;
const QString StopNowText = u"Stopping the running encoders now."_s;
const QString StopCaption = u"&Stop"_s;
const QString StopNowCaption = u"&Stop now"_s;
const QString NotADirectoryText = u"Not a directory: %1"_s;

const QString PlaceholderTip =
    u"<p>The encoder's command for one wave file, with these placeholders:</p>"
    u"<table cellspacing='0' cellpadding='1'>"
    u"<tr><td><b>%w</b>&nbsp;</td><td>the wave file</td></tr>"
    u"<tr><td><b>%W</b>&nbsp;</td><td>same as %w on Linux</td></tr>"
    u"<tr><td><b>%p</b>&nbsp;</td><td>the wave file's directory</td></tr>"
    u"<tr><td><b>%P</b>&nbsp;</td><td>same as %p on Linux</td></tr>"
    u"<tr><td><b>%m</b>&nbsp;</td><td>the MP3 file</td></tr>"
    u"<tr><td><b>%M</b>&nbsp;</td><td>the MP3 file's name</td></tr>"
    u"<tr><td><b>%o</b>&nbsp;</td><td>the MP3 file's directory</td></tr>"
    u"<tr><td><b>%b</b>&nbsp;</td><td>the bitrate in bit/s</td></tr>"
    u"<tr><td><b>%k</b>&nbsp;</td><td>the bitrate in kbit/s</td></tr>"
    u"<tr><td><b>%t</b>&nbsp;</td><td>the title: from the track list, else the wave's "
    u"name</td></tr>"
    u"<tr><td><b>%n</b>&nbsp;</td><td>the track number in the wave's name</td></tr>"
    u"<tr><td><b>%a</b>&nbsp;</td><td>the album: the wave file's directory's name</td></tr>"
    u"</table>"_s;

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
    auto *push = named(new QPushButton(text, parent), name, tip);
    // Return on a focused button presses it, as Space does; outside a dialog Qt leaves it off.
    push->setAutoDefault(true);
    return push;
}

// A caption as it is drawn: each mnemonic marker "&" dropped, "&&" shown as one "&".
QString shownText(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

// The caption's mnemonic toggles its box, and a screen reader names the box by the caption.
void captionOf(QCheckBox *box, ClickableLabel *caption)
{
    caption->setBuddy(box);
    box->setAccessibleName(shownText(caption->text()));
}

QString askForDirectory(QWidget *parent, const QString &start)
{
    return QFileDialog::getExistingDirectory(parent, u"Encode Directory"_s, start);
}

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
    , m_chooseDirectory(askForDirectory)
    , m_askUnsavedSetup(askToSaveSetup)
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
    m_savedSetup = currentSetup();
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
    return m_check2->isChecked();
}

// Text1 is set on every opening of a directory, and a selected entry stays only selected, so
// the path it shows is always the list's open directory.
QByteArray MainWindow::text1Path() const
{
    return m_dir1->path();
}

double MainWindow::layoutScale() const
{
    return m_scale;
}

void MainWindow::setNotifier(std::unique_ptr<RunNotifier> notifier)
{
    m_notifier = std::move(notifier);
}

void MainWindow::setDirectoryChooser(DirectoryChooser chooser)
{
    m_chooseDirectory = std::move(chooser);
}

void MainWindow::setUnsavedSetupQuestion(UnsavedSetupQuestion question)
{
    m_askUnsavedSetup = std::move(question);
}

void MainWindow::createControls()
{
    m_selectionFrame = named(new QGroupBox(u"Selection"_s, this), u"SelectionFrame"_s, {});
    m_setupFrame = named(new QGroupBox(u"Setup"_s, this), u"SetupFrame"_s, {});
    m_selectionFrame->setVisible(false);
    m_setupFrame->setVisible(false);
    m_selection =
        button(this, u"Selection"_s, u"Se&tup"_s, u"Change between selection and setup"_s);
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
    m_browse = button(selection, u"Browse"_s, u"\u2026"_s,
                      u"Choose the directory to encode in a dialog (Ctrl+O)"_s);
    m_browse->setShortcut(QKeySequence::Open);
    m_text1 = named(new PathBox(u"Directory to be encoded"_s, selection), u"Text1"_s, {});
    m_encode = button(selection, u"Encode"_s, u"&Encode"_s, u"Start Encoding"_s);
    const QString deleteTip = u"Delete wave files after encoding ?"_s;
    m_check1 = checkBox(selection, u"Check1"_s, deleteTip);
    m_label1 = captionLabel(selection, u"Label1"_s, u"&Delete WAV files"_s, deleteTip);
    const QString recurseTip = u"Recurse in to subdirectories ?"_s;
    m_check3 = checkBox(selection, u"Check3"_s, recurseTip);
    m_label2 = captionLabel(selection, u"Label2"_s, u"&Recurse"_s, recurseTip);
    m_label15 =
        label(selection, u"Label15"_s, u"0 files"_s, u"The count of wave files to be encoded."_s);

    QWidget *setup = m_setupFrame;
    m_label3 = label(setup, u"Label3"_s, u"&Initial Path"_s);
    m_startDirectory = textBox(setup, u"StartDirectory"_s, {}, u"The startup encode directory"_s);
    m_label5 = label(setup, u"Label5"_s, u"&Translation File"_s);
    m_transFile = textBox(setup, u"TransFile"_s, u"songs.txt"_s, u"The translation file"_s);
    m_label4 = label(setup, u"Label4"_s, u"Filename &Prefix"_s);
    m_label17 = label(setup, u"Label17"_s, u"Filename Su&ffix"_s);
    m_filePrefix =
        textBox(setup, u"FilePrefix"_s, u"track"_s, u"Filename prefix of files to be translated"_s);
    m_fileSuffix =
        textBox(setup, u"FileSuffix"_s, {}, u"Filename suffix of files to be translated"_s);
    m_label7 = label(setup, u"Label7"_s, u"&Encoder String"_s);
    m_encoderFilename = textBox(setup, u"EncoderFilename"_s, {}, PlaceholderTip);
    m_templatePreview = named(new TemplatePreview(setup), u"TemplatePreview"_s, {});
    m_label8 = label(setup, u"Label8"_s, u"&Bitrate"_s);
    m_combo1 = named(new QComboBox(setup), u"Combo1"_s, u"Bitrate selection"_s);
    m_combo1->setEditable(false);
    for (const QString &bitrate : bitrateEntriesByRate())
        m_combo1->addItem(bitrate, bitrateEntries().indexOf(bitrate));
    m_combo1->setCurrentIndex(-1);
    const QString jobsTip = u"Encoders that run at once (Auto: one per processor)"_s;
    m_jobsLabel = label(setup, u"JobsLabel"_s, u"&Jobs"_s, jobsTip);
    m_jobs = named(new QSpinBox(setup), u"Jobs"_s, jobsTip);
    m_jobs->setRange(0, MostJobs);
    // 0 is stored for "let the machine decide".
    m_jobs->setSpecialValueText(u"Auto"_s);
    const QString countTip = u"Count wave files ?"_s;
    m_check2 = checkBox(setup, u"Check2"_s, countTip);
    m_label16 = captionLabel(setup, u"Label16"_s, u"&Count Files"_s, countTip);
    const QString outputTip = u"Where the MP3 files go, in folders like those of the wave files "
                              u"(empty: beside the wave files)"_s;
    m_outputDirectoryLabel =
        label(setup, u"OutputDirectoryLabel"_s, u"&Output Directory"_s, outputTip);
    m_outputDirectory = textBox(setup, u"OutputDirectory"_s, {}, outputTip);
    const QString skipTip = u"Leave out wave files whose MP3 is already there and up to date ?"_s;
    m_skipEncoded = checkBox(setup, u"SkipEncoded"_s, skipTip);
    m_skipEncodedLabel =
        captionLabel(setup, u"SkipEncodedLabel"_s, u"S&kip encoded files"_s, skipTip);
    m_saveButton = button(setup, u"SaveButton"_s, u"&Save Settings"_s, u"Save current setting"_s);
    const QString translateTip = u"Use the translation file to determine MP3 filename ?"_s;
    m_useTrans = checkBox(setup, u"UseTrans"_s, translateTip);
    m_label6 = captionLabel(setup, u"Label6"_s, u"&Use Translation File"_s, translateTip);

    captionOf(m_check1, m_label1);
    captionOf(m_check3, m_label2);
    captionOf(m_check2, m_label16);
    captionOf(m_useTrans, m_label6);
    captionOf(m_skipEncoded, m_skipEncodedLabel);
    m_label3->setBuddy(m_startDirectory);
    m_label5->setBuddy(m_transFile);
    m_label4->setBuddy(m_filePrefix);
    m_label17->setBuddy(m_fileSuffix);
    m_label7->setBuddy(m_encoderFilename);
    m_label8->setBuddy(m_combo1);
    m_jobsLabel->setBuddy(m_jobs);
    m_outputDirectoryLabel->setBuddy(m_outputDirectory);

    // Captions start level with the top of the check box beside them.
    for (QLabel *caption : findChildren<QLabel *>())
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label15->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_label9->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_folderDrop = new FolderDrop(this);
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
    // The frames are taller than at first by the rows of the template preview and the output
    // directory; the directory list takes the selection frame's share of that height.
    return {
        {m_selectionFrame, 120, 120, 4815, 5535},
        {m_setupFrame, 120, 120, 4815, 5535},
        {m_selection, 120, 5760, 975, 375},
        {m_command1, 3960, 5760, 975, 375},
        {m_progressBar, 1215, 5760, 2625, 375},
        {m_label9, 120, 6240, 4815, 255},
        {m_details, 3960, 5760, 975, 375},

        {m_label18, 120, 240, 1455, 255},
        {m_drive1, 120, 480, 4575, 315},
        {m_dir1, 120, 840, 4095, 3315},
        {m_browse, 4275, 840, 420, 375},
        {m_text1, 120, 4200, 4575, 375},
        {m_encode, 3840, 4680, 855, 375},
        {m_check1, 120, 4800, 255, 195},
        {m_label1, 480, 4800, 1215, 255},
        {m_check3, 120, 5160, 255, 195},
        {m_label2, 480, 5160, 615, 255},
        {m_label15, 1200, 5160, 3495, 255},

        {m_label3, 120, 240, 855, 255},
        {m_startDirectory, 120, 480, 4575, 285},
        {m_label5, 120, 840, 1215, 255},
        {m_transFile, 120, 1080, 4575, 285},
        {m_label4, 120, 1440, 1215, 255},
        {m_label17, 2520, 1440, 1215, 255},
        {m_filePrefix, 120, 1680, 2175, 285},
        {m_fileSuffix, 2520, 1680, 2175, 285},
        {m_label7, 120, 2040, 4095, 255},
        {m_encoderFilename, 120, 2280, 4575, 285},
        {m_templatePreview, 120, 2610, 4575, 510},
        {m_label8, 120, 3240, 495, 255},
        {m_combo1, 120, 3480, 2055, 315},
        {m_jobsLabel, 2520, 3240, 495, 255},
        {m_jobs, 2520, 3480, 1095, 315},
        {m_outputDirectoryLabel, 120, 3900, 1455, 255},
        {m_outputDirectory, 120, 4140, 4575, 285},
        {m_check2, 120, 4680, 255, 195},
        {m_label16, 480, 4680, 855, 255},
        {m_skipEncoded, 2520, 4680, 255, 195},
        {m_skipEncodedLabel, 2880, 4680, 1575, 255},
        {m_saveButton, 3240, 5040, 1455, 375},
        {m_useTrans, 120, 5160, 255, 195},
        {m_label6, 480, 5160, 1575, 255},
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
            need(metrics.horizontalAdvance(shownText(caption->text())) + 2, place.width);
        } else if (const auto *push = qobject_cast<const QPushButton *>(place.widget)) {
            // `Selection` names the frame that the next click shows; "Selection" is the longer.
            // Stop reads "Stop now" once pressed.
            const QString text = push == m_selection  ? u"Selection"_s
                                 : push == m_command1 ? shownText(StopNowCaption)
                                                      : shownText(push->text());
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
    const QList<QWidget *> chain = {m_selection,       m_dir1,       m_browse,   m_text1,
                                    m_encode,          m_check1,     m_check3,   m_startDirectory,
                                    m_filePrefix,      m_transFile,  m_useTrans, m_drive1,
                                    m_encoderFilename, m_saveButton, m_combo1,   m_jobs,
                                    m_outputDirectory, m_command1,   m_check2,   m_skipEncoded,
                                    m_fileSuffix};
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

    connect(m_startDirectory, &QLineEdit::returnPressed, this, &MainWindow::startDirectoryEntered);
    connect(m_browse, &QPushButton::clicked, this, &MainWindow::chooseDirectory);
    connect(m_folderDrop, &FolderDrop::folderDropped, this, &MainWindow::openDirectory);
    connect(m_skipEncoded, &QCheckBox::toggled, this, [this] { updateFileCount(); });
    connect(m_skipEncodedLabel, &ClickableLabel::clicked, this, [this] { toggle(m_skipEncoded); });
    // Counting walks the tree, too slow to repeat on every key.
    connect(m_outputDirectory, &QLineEdit::editingFinished, this, [this] {
        if (m_skipEncoded->isChecked())
            updateFileCount();
    });
    for (QLineEdit *box :
         {m_encoderFilename, m_transFile, m_filePrefix, m_fileSuffix, m_outputDirectory})
        connect(box, &QLineEdit::textChanged, this, &MainWindow::updateTemplatePreview);
    connect(m_useTrans, &QCheckBox::toggled, this, &MainWindow::updateTemplatePreview);
    connect(m_combo1, &QComboBox::currentIndexChanged, this, &MainWindow::updateTemplatePreview);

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
    loadSettings();
    updateFileCount();
}

// Each setup control would redraw the template preview, which lists the directory, and the
// count boxes would walk the tree: the controls are filled quietly, before the directory opens,
// so that the opening draws the preview once and formLoad counts once, both on the whole setup.
void MainWindow::loadSettings()
{
    const StoredSetup setup = m_store.load();
    {
        const QSignalBlocker quiet[] = {
            QSignalBlocker(m_combo1),          QSignalBlocker(m_transFile),
            QSignalBlocker(m_filePrefix),      QSignalBlocker(m_fileSuffix),
            QSignalBlocker(m_encoderFilename), QSignalBlocker(m_useTrans),
            QSignalBlocker(m_outputDirectory), QSignalBlocker(m_skipEncoded)};
        m_combo1->setCurrentIndex(m_combo1->findData(setup.bitRateIndex));
        m_transFile->setText(setup.translationFilename);
        m_filePrefix->setText(setup.waveFilePrefix);
        m_fileSuffix->setText(setup.waveFileSuffix);
        m_encoderFilename->setText(setup.encoderString);
        m_useTrans->setChecked(setup.useTranslationFile);
        m_jobs->setValue(setup.jobs);
        m_outputDirectory->setText(setup.outputDirectory);
        m_skipEncoded->setChecked(setup.skipEncoded);
    }

    m_startDirectory->setText(setup.startDirectory);
    const QString start = m_startDirectory->text();
    if (!start.isEmpty() && m_dir1->setPath(nativePath(start))) {
        m_drive1->setDrive(m_dir1->path());
    } else {
        const QByteArray home = QFile::encodeName(QDir::homePath());
        m_dir1->setPath(home);
        m_drive1->setDrive(home);
    }

    {
        const QSignalBlocker quiet(m_check2);
        m_check2->setChecked(setup.countWaves);
    }
    showCountLabel(setup.countWaves);
    m_label9->setText(m_store.readFailureText());
}

void MainWindow::selectionClick()
{
    if (m_setupFrame->isVisibleTo(this)) {
        m_setupFrame->setVisible(false);
        m_selectionFrame->setVisible(true);
        m_selection->setText(u"Se&tup"_s);
    } else {
        m_setupFrame->setVisible(true);
        m_selectionFrame->setVisible(false);
        m_selection->setText(u"Se&lection"_s);
    }
}

// A directory that opens counts in dir1Change; one that stays keeps its count.
void MainWindow::drive1Change()
{
    // Staying on a directory of the picked place keeps the start directory when the drive list
    // is set to the place that already holds it.
    if (m_drive1->placeIndexFor(m_dir1->path()) != m_drive1->currentIndex())
        m_dir1->setPath(m_drive1->drivePath());
}

void MainWindow::dir1Change()
{
    m_text1->setText(displayPath(text1Path()));
    updateTemplatePreview();
    updateFileCount();
}

void MainWindow::text1Change()
{
    m_startDirectory->setText(m_text1->text());
}

void MainWindow::check3Click()
{
    updateFileCount();
}

void MainWindow::label1Click()
{
    toggle(m_check1);
}

// The box's toggled signal counts again; counting here as well would walk the tree twice.
void MainWindow::label2Click()
{
    toggle(m_check3);
}

void MainWindow::label6Click()
{
    toggle(m_useTrans);
}

void MainWindow::check2Click()
{
    const bool on = m_check2->isChecked();
    showCountLabel(on);
    if (on)
        updateFileCount();
}

// The box's toggled signal does the rest, as for a click on the box itself.
void MainWindow::label16Click()
{
    toggle(m_check2);
}

StoredSetup MainWindow::currentSetup() const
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
    setup.skipEncoded = m_skipEncoded->isChecked();
    setup.outputDirectory = m_outputDirectory->text();
    return setup;
}

void MainWindow::saveButtonClick()
{
    saveSetup();
}

bool MainWindow::saveSetup()
{
    const StoredSetup setup = currentSetup();
    if (!m_store.save(setup)) {
        m_label9->setText(SaveFailedText);
        return false;
    }
    m_savedSetup = setup;
    if (m_label9->text() == SaveFailedText)
        m_label9->clear();
    return true;
}

// The start directory follows every directory opened; only a path typed over it, not yet
// opened, is a change of the user's.
bool MainWindow::setupChangedSinceSaved() const
{
    StoredSetup shown = currentSetup();
    if (shown.startDirectory == m_text1->text())
        shown.startDirectory = m_savedSetup.startDirectory;
    return !(shown == m_savedSetup);
}

// False when the user chose to stay, or asked to save and the save failed.
bool MainWindow::setupMayBeLeft()
{
    if (!setupChangedSinceSaved())
        return true;
    switch (m_askUnsavedSetup(this)) {
    case UnsavedSetupAnswer::Save:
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
    if (m_running)
        return false;
    if (!m_dir1->setPath(path)) {
        m_label9->setText(NotADirectoryText.arg(displayPath(path)));
        return false;
    }
    // As at start-up: the drive list follows the directory, which stays where it is.
    m_drive1->setDrive(m_dir1->path());
    if (m_label9->text().startsWith(NotADirectoryText.left(NotADirectoryText.indexOf(u'%'))))
        m_label9->clear();
    return true;
}

void MainWindow::startDirectoryEntered()
{
    QString typed = m_startDirectory->text().trimmed();
    if (typed == u"~"_s || typed.startsWith(u"~/"_s))
        typed.replace(0, 1, QDir::homePath());
    openDirectory(nativePath(typed));
}

void MainWindow::chooseDirectory()
{
    const QString chosen = m_chooseDirectory(this, displayPath(m_dir1->path()));
    if (!chosen.isEmpty())
        openDirectory(nativePath(chosen));
}

void MainWindow::updateTemplatePreview()
{
    m_templatePreview->showFor(runOptions());
}

void MainWindow::encodeClick()
{
    if (m_running)
        return;
    const RunOptions options = runOptions();
    // Every file would fail alike on such a template or output directory: said once, before
    // the walk.
    if (const QString problem = runProblem(options); !problem.isEmpty()) {
        m_progress->showStatus(problem);
        return;
    }
    setRunning(true);
    // The run counts beside itself: the total, the percent and the time left come with its
    // progress once the count is in.
    m_progress->begin(options.jobs);
    m_report->begin(m_text1->text());
    m_run->start(options);
}

RunOptions MainWindow::runOptions() const
{
    RunOptions options = runOptionsFor(text1Path(), currentSetup());
    options.recurse = m_check3->isChecked();
    options.deleteWaveFiles = m_check1->isChecked();
    return options;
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
    // The run says itself that it waits for the running encoders.
    m_run->requestStop();
    m_progress->stopping();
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

// Counting on shows the count label, counting off hides it; the last count stays on it. Whether
// counting is on is read from the Count Files box, so that no copy of it can fall out of step.
void MainWindow::showCountLabel(bool on)
{
    m_label15->setVisible(on);
    m_label15->setEnabled(on);
}

void MainWindow::updateFileCount()
{
    if (!countEnabled())
        return;
    const WaveCount count = CountFilesToEncode(runOptions(), false);
    m_waveTotal = count.waveFiles;
    QString caption = u" "_s + QString::number(m_waveTotal) + u" files"_s;
    if (count.upToDate > 0)
        caption += u" (%1 up to date)"_s.arg(count.upToDate);
    m_label15->setText(caption);
}

// What picks the directory or the run's options, off while a run goes on.
void MainWindow::setSelectionEnabled(bool on)
{
    for (QWidget *control : QList<QWidget *>{m_selection, m_selectionFrame, m_dir1, m_drive1,
                                             m_browse, m_encode, m_check1, m_check3})
        control->setEnabled(on);
    m_folderDrop->setEnabled(on);
}

void MainWindow::setRunning(bool running)
{
    m_running = running;
    m_command1->setText(StopCaption);
    if (running) {
        setSelectionEnabled(false);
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
        setSelectionEnabled(true);
        m_label9->setEnabled(false);
        // Focus would otherwise wander to whatever comes next in the chain.
        if (stopHadFocus)
            m_encode->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_running) {
        event->setAccepted(setupMayBeLeft());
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
