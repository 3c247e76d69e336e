/*
 * Builds the controls that edit a StoredSetup and carries the values between the two. setup()
 * reads the controls into a StoredSetup and setSetup() writes one into them, so a field added to
 * one has to be added to the other. m_saved is the state that changes are measured against:
 * setSetup() and setSaved() replace it, and changedSinceSaved() compares with it. Edits leave the
 * frame as signals, changed for the setup in general and narrower ones for the preview, the count
 * and the start directory. The command preview is refreshed through showPreviewFor(), not from an
 * edit directly.
 */
#include "ui/setup_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include "engine/command/encoder_presets.h"
#include "ui/clickable_label.h"
#include "ui/form_controls.h"
#include "ui/template_preview.h"

using namespace Qt::StringLiterals;
using namespace FormControls;

namespace {

// Starts with a tag, by which Qt takes a tooltip for rich text and lays out the table. The list is
// written by hand, so a placeholder added to the encoder's command has to be added here as well.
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

// The command runs for a folder, not for a file, so placeholders of a single file such as %w or %t
// are not offered here, and %F stands for all the MP3 files instead.
const QString AlbumCommandTip =
    u"<p>A command run once for each folder, after its last file (and its album gain), when the "
    u"run wrote an MP3 there; empty: none. A failure deletes nothing. Placeholders:</p>"
    u"<table cellspacing='0' cellpadding='1'>"
    u"<tr><td><b>%F</b>&nbsp;</td><td>the folder's MP3 files, each one argument</td></tr>"
    u"<tr><td><b>%p</b>&nbsp;</td><td>the wave files' directory</td></tr>"
    u"<tr><td><b>%o</b>&nbsp;</td><td>the MP3 files' directory</td></tr>"
    u"<tr><td><b>%a</b>&nbsp;</td><td>the album: the wave files' directory's name</td></tr>"
    u"</table>"_s;

} // namespace

// The controls get no layout: window_design.cpp finds them by the names given here, places them
// and chains the tab order, and ends the program when a name in its tables is missing. So a
// control renamed here must be renamed there too. The signals are connected last, which lets the
// boxes be filled before anyone hears of it.
SetupFrame::SetupFrame(QWidget *parent)
    : QGroupBox(u"Setup"_s, parent)
{
    setObjectName(u"SetupFrame"_s);
    auto *startDirectoryLabel = label(this, u"Label3"_s, u"&Initial Path"_s);
    m_startDirectory = textBox(this, u"StartDirectory"_s, {}, u"The startup encode directory"_s);
    auto *translationFileLabel = label(this, u"Label5"_s, u"&Translation File"_s);
    m_translationFile = textBox(this, u"TransFile"_s, u"songs.txt"_s, u"The translation file"_s);
    auto *filePrefixLabel = label(this, u"Label4"_s, u"Filename &Prefix"_s);
    auto *fileSuffixLabel = label(this, u"Label17"_s, u"Filename Su&ffix"_s);
    m_filePrefix =
        textBox(this, u"FilePrefix"_s, u"track"_s, u"Filename prefix of files to be translated"_s);
    m_fileSuffix =
        textBox(this, u"FileSuffix"_s, {}, u"Filename suffix of files to be translated"_s);
    auto *commandTemplateLabel = label(this, u"Label7"_s, u"&Encoder String"_s);
    m_commandTemplate = textBox(this, u"EncoderFilename"_s, {}, PlaceholderTip);
    m_templatePreview = named(new TemplatePreview(this), u"TemplatePreview"_s);
    m_presets =
        named(new QComboBox(this), u"Presets"_s,
              u"Ready templates: picking one fills the Encoder String, to edit from there"_s);
    m_presets->setEditable(false);
    listPresets();
    auto *albumCommandLabel = label(this, u"AlbumCommandLabel"_s, u"Albu&m Command"_s);
    m_albumCommand = textBox(this, u"AlbumCommand"_s, {}, AlbumCommandTip);
    auto *bitrateLabel = label(this, u"Label8"_s, u"&Bitrate"_s);
    m_bitrate = named(new QComboBox(this), u"Combo1"_s, u"Bitrate selection"_s);
    m_bitrate->setEditable(false);
    // The list is in the order of bitrateEntriesByRate(), but each entry carries its position in
    // bitrateEntries(), and that is what the setup stores. An entry on row 2 here that is at
    // position 7 there is stored as 7, so the order shown can change without touching stored
    // setups.
    for (const QString &bitrate : bitrateEntriesByRate())
        m_bitrate->addItem(bitrate, bitrateEntries().indexOf(bitrate));
    // The first entry added became the current one; -1 leaves the box blank until setSetup()
    // chooses.
    m_bitrate->setCurrentIndex(-1);
    const QString jobsTip = u"Encoders that run at once (Auto: one per processor)"_s;
    auto *jobsLabel = label(this, u"JobsLabel"_s, u"&Jobs"_s, jobsTip);
    m_jobs = named(new QSpinBox(this), u"Jobs"_s, jobsTip);
    // The spin box shows its special text at the minimum, so Auto stands for 0 only while the
    // range starts there.
    m_jobs->setRange(0, MostJobs);
    // 0 is stored for "let the machine decide".
    m_jobs->setSpecialValueText(u"Auto"_s);
    const QString tagsTip = u"Write each MP3's title, track and album tags, whatever the encoder "
                            u"writes ?"_s;
    m_writeTags = checkBox(this, u"WriteTags"_s, tagsTip);
    auto *writeTagsCaption = captionLabel(this, u"WriteTagsLabel"_s, u"T&ags"_s, tagsTip);
    const QString replayGainTip =
        u"Loudness measured from each wave file and written into its MP3 as ReplayGain tags: "
        u"each file's own (Track), and also its folder's as one album (Album)"_s;
    auto *replayGainLabel = label(this, u"ReplayGainLabel"_s, u"Replay&Gain"_s, replayGainTip);
    m_replayGain = named(new QComboBox(this), u"ReplayGain"_s, replayGainTip);
    m_replayGain->setEditable(false);
    // The lower-case data is what gets stored, so a caption can be reworded freely. The first
    // entry is also the one setSetup() falls back to.
    m_replayGain->addItem(u"Album"_s, u"album"_s);
    m_replayGain->addItem(u"Track"_s, u"track"_s);
    m_replayGain->addItem(u"Off"_s, u"off"_s);
    const QString countTip = u"Count wave files ?"_s;
    m_countWaves = checkBox(this, u"Check2"_s, countTip);
    auto *countWavesCaption = captionLabel(this, u"Label16"_s, u"&Count Files"_s, countTip);
    const QString outputTip = u"Where the MP3 files go, in folders like those of the wave files "
                              u"(empty: beside the wave files)"_s;
    auto *outputDirectoryLabel =
        label(this, u"OutputDirectoryLabel"_s, u"&Output Directory"_s, outputTip);
    m_outputDirectory = textBox(this, u"OutputDirectory"_s, {}, outputTip);
    const QString skipTip = u"Leave out wave files whose MP3 is already there and up to date ?"_s;
    m_skipEncoded = checkBox(this, u"SkipEncoded"_s, skipTip);
    auto *skipEncodedCaption =
        captionLabel(this, u"SkipEncodedLabel"_s, u"S&kip encoded files"_s, skipTip);
    auto *save = button(this, u"SaveButton"_s, u"&Save Settings"_s, u"Save current setting"_s);
    const QString translateTip = u"Use the translation file to determine MP3 filename ?"_s;
    m_useTranslation = checkBox(this, u"UseTrans"_s, translateTip);
    auto *useTranslationCaption =
        captionLabel(this, u"Label6"_s, u"&Use Translation File"_s, translateTip);

    // A click on a caption toggles its box, whose toggled signal does the rest.
    captionOf(m_countWaves, countWavesCaption);
    captionOf(m_useTranslation, useTranslationCaption);
    captionOf(m_skipEncoded, skipEncodedCaption);
    captionOf(m_writeTags, writeTagsCaption);
    startDirectoryLabel->setBuddy(m_startDirectory);
    translationFileLabel->setBuddy(m_translationFile);
    filePrefixLabel->setBuddy(m_filePrefix);
    fileSuffixLabel->setBuddy(m_fileSuffix);
    commandTemplateLabel->setBuddy(m_commandTemplate);
    albumCommandLabel->setBuddy(m_albumCommand);
    bitrateLabel->setBuddy(m_bitrate);
    jobsLabel->setBuddy(m_jobs);
    replayGainLabel->setBuddy(m_replayGain);
    outputDirectoryLabel->setBuddy(m_outputDirectory);
    // Captions start level with the top of the check box beside them.
    for (QLabel *caption : findChildren<QLabel *>())
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Beside its box rather than above it, level with the box's text.
    albumCommandLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // The start directory is left out because setStartDirectory() writes it from code, and
    // textChanged does not tell code from typing. The same trait makes a template filled in by
    // presetPicked() count as a change.
    for (QLineEdit *box : {m_commandTemplate, m_albumCommand, m_translationFile, m_filePrefix,
                           m_fileSuffix, m_outputDirectory})
        connect(box, &QLineEdit::textChanged, this, &SetupFrame::changed);
    for (QCheckBox *box : {m_useTranslation, m_countWaves, m_skipEncoded, m_writeTags})
        connect(box, &QCheckBox::toggled, this, &SetupFrame::changed);
    connect(m_bitrate, &QComboBox::currentIndexChanged, this, &SetupFrame::changed);
    connect(m_jobs, &QSpinBox::valueChanged, this, &SetupFrame::changed);
    // activated comes only from the user's picks. With currentIndexChanged, the refill in
    // listPresets() would call presetPicked() again.
    connect(m_presets, &QComboBox::activated, this, &SetupFrame::presetPicked);
    connect(m_replayGain, &QComboBox::currentIndexChanged, this, &SetupFrame::changed);
    // Connected after changed, so for one edit changed is emitted first and previewInputsChanged
    // second.
    for (QLineEdit *box :
         {m_commandTemplate, m_translationFile, m_filePrefix, m_fileSuffix, m_outputDirectory})
        connect(box, &QLineEdit::textChanged, this, &SetupFrame::previewInputsChanged);
    connect(m_useTranslation, &QCheckBox::toggled, this, &SetupFrame::previewInputsChanged);
    connect(m_bitrate, &QComboBox::currentIndexChanged, this, &SetupFrame::previewInputsChanged);

    connect(m_countWaves, &QCheckBox::toggled, this, &SetupFrame::countingChanged);
    connect(m_skipEncoded, &QCheckBox::toggled, this, &SetupFrame::skippedFilesChanged);
    // Counting walks the tree, too slow to repeat on every key.
    connect(m_outputDirectory, &QLineEdit::editingFinished, this, [this] {
        // While nothing is skipped, the output directory has no bearing on which files are
        // encoded, and no new count is called for.
        if (m_skipEncoded->isChecked())
            Q_EMIT skippedFilesChanged();
    });
    // Only Return reports the path; leaving the box with Tab keeps the typed text there without
    // announcing it.
    connect(m_startDirectory, &QLineEdit::returnPressed, this,
            [this] { Q_EMIT startDirectoryEntered(m_startDirectory->text()); });
    connect(save, &QPushButton::clicked, this, &SetupFrame::saveClicked);
}

StoredSetup SetupFrame::setup() const
{
    StoredSetup setup;
    // The stored position, not the row. With no entry chosen there is no data, which reads as 0.
    setup.bitRateIndex = m_bitrate->currentData().toInt();
    setup.startDirectory = m_startDirectory->text();
    setup.translationFilename = m_translationFile->text();
    setup.waveFilePrefix = m_filePrefix->text();
    setup.waveFileSuffix = m_fileSuffix->text();
    setup.encoderString = m_commandTemplate->text();
    setup.albumCommand = m_albumCommand->text();
    setup.useTranslationFile = m_useTranslation->isChecked();
    setup.countWaves = m_countWaves->isChecked();
    setup.jobs = m_jobs->value();
    setup.skipEncoded = m_skipEncoded->isChecked();
    setup.outputDirectory = m_outputDirectory->text();
    setup.writeTags = m_writeTags->isChecked();
    setup.replayGain = m_replayGain->currentData().toString();
    return setup;
}

// Each control would redraw the template preview, which lists the directory, and the counting
// boxes would walk the tree: filled quietly, the setup is shown whole before anything follows it.
void SetupFrame::setSetup(const StoredSetup &setup)
{
    {
        // Silences what the frame emits, not its children: the controls still update themselves,
        // but their signals stop at the frame. The block ends with the inner scope.
        const QSignalBlocker quiet(this);
        // A position that no entry carries gives -1, which blanks the box.
        m_bitrate->setCurrentIndex(m_bitrate->findData(setup.bitRateIndex));
        m_startDirectory->setText(setup.startDirectory);
        m_translationFile->setText(setup.translationFilename);
        m_filePrefix->setText(setup.waveFilePrefix);
        m_fileSuffix->setText(setup.waveFileSuffix);
        m_commandTemplate->setText(setup.encoderString);
        m_albumCommand->setText(setup.albumCommand);
        m_useTranslation->setChecked(setup.useTranslationFile);
        m_countWaves->setChecked(setup.countWaves);
        m_jobs->setValue(setup.jobs);
        m_skipEncoded->setChecked(setup.skipEncoded);
        m_outputDirectory->setText(setup.outputDirectory);
        m_writeTags->setChecked(setup.writeTags);
        // findData() gives -1 for an unknown value; qMax turns that into row 0, Album.
        m_replayGain->setCurrentIndex(qMax(0, m_replayGain->findData(setup.replayGain)));
    }
    // Read back from the controls rather than copied from the argument, since a control may alter
    // a value: jobs of -1 is shown as 0, and keeping -1 would make the untouched setup look
    // changed. The parameter hides the method's name, hence this->.
    m_saved = this->setup();
}

void SetupFrame::listPresets()
{
    m_presets->clear();
    // The first entry added to an emptied box becomes current, so this caption is back in view
    // after each pick.
    m_presets->addItem(u"Presets"_s);
    for (const EncoderPreset &preset : encoderPresets()) {
        const QString state = preset.installed() ? QString() : u" (not installed)"_s;
        m_presets->addItem(preset.description + state, preset.templateText);
    }
}

void SetupFrame::presetPicked(int index)
{
    // Row 0 is the caption and changes nothing. The template has to be read before listPresets()
    // clears the entries.
    if (index > 0)
        m_commandTemplate->setText(m_presets->itemData(index).toString());
    // Looked up again: a program may have been installed since the list was made.
    listPresets();
}

// Keeps the setup that was written, not what the controls show now, so an edit that differs from
// it still counts as unsaved.
void SetupFrame::setSaved(const StoredSetup &setup)
{
    m_saved = setup;
}

bool SetupFrame::changedSinceSaved(const QString &openDirectory) const
{
    StoredSetup shown = setup();
    // With /a saved and /b open, a box showing /b is compared as /a and is no change; a typed /c
    // stays /c and is one.
    if (shown.startDirectory == openDirectory)
        shown.startDirectory = m_saved.startDirectory;
    return !(shown == m_saved);
}

// Emits nothing, as the box is connected only for Return.
void SetupFrame::setStartDirectory(const QString &directory)
{
    m_startDirectory->setText(directory);
}

bool SetupFrame::countWaves() const
{
    return m_countWaves->isChecked();
}

// setSetup() is silent, so after it the preview keeps its old text until this is called.
void SetupFrame::showPreviewFor(const RunOptions &options)
{
    m_templatePreview->showFor(options);
}
