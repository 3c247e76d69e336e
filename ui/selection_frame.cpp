#include "ui/selection_frame.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>

#include "engine/fs/native_path.h"
#include "engine/plan/wave_count.h"
#include "ui/clickable_label.h"
#include "ui/directory_list.h"
#include "ui/drive_list.h"
#include "ui/form_controls.h"
#include "ui/path_box.h"

using namespace Qt::StringLiterals;
using namespace FormControls;

SelectionFrame::SelectionFrame(QWidget *parent)
    : QGroupBox(u"Selection"_s, parent)
{
    setObjectName(u"SelectionFrame"_s);
    label(this, u"Label18"_s, u"Encode Directory"_s);
    m_driveList = named(new DriveList(this), u"Drive1"_s, u"Encode Drive"_s);
    m_directoryList = named(new DirectoryList(this), u"Dir1"_s, u"Encode Directory"_s);
    m_browse = button(this, u"Browse"_s, u"\u2026"_s,
                      u"Choose the directory to encode in a dialog (Ctrl+O)"_s);
    m_browse->setShortcut(QKeySequence::Open);
    m_pathBox = named(new PathBox(u"Directory to be encoded"_s, this), u"Text1"_s);
    m_encode = button(this, u"Encode"_s, u"&Encode"_s, u"Start Encoding"_s);
    const QString deleteTip = u"Delete wave files after encoding ?"_s;
    m_deleteWaves = checkBox(this, u"Check1"_s, deleteTip);
    auto *deleteWavesCaption = captionLabel(this, u"Label1"_s, u"&Delete WAV files"_s, deleteTip);
    const QString recurseTip = u"Recurse in to subdirectories ?"_s;
    m_recurse = checkBox(this, u"Check3"_s, recurseTip);
    auto *recurseCaption = captionLabel(this, u"Label2"_s, u"&Recurse"_s, recurseTip);
    m_waveCountLabel =
        label(this, u"Label15"_s, u"0 files"_s, u"The count of wave files to be encoded."_s);
    m_countCaption = m_waveCountLabel->text();
    captionOf(m_deleteWaves, deleteWavesCaption);
    // The box's toggled signal recounts, for a click on the caption as for one on the box.
    captionOf(m_recurse, recurseCaption);

    // Captions start level with the top of the check box beside them.
    for (QLabel *caption : findChildren<QLabel *>())
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_waveCountLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);

    connect(m_driveList, &DriveList::driveChanged, this, &SelectionFrame::driveChosen);
    connect(m_directoryList, &DirectoryList::pathChanged, this, [this] {
        m_pathBox->setText(displayPath(directory()));
        Q_EMIT directoryOpened();
    });
    connect(m_recurse, &QCheckBox::toggled, this, &SelectionFrame::recurseChanged);
    connect(m_encode, &QPushButton::clicked, this, &SelectionFrame::encodeClicked);
    connect(m_browse, &QPushButton::clicked, this, &SelectionFrame::browseClicked);
}

// The path box is set on every opening of a directory, and a selected entry stays only selected,
// so the path it shows is always the list's open directory.
QByteArray SelectionFrame::directory() const
{
    return m_directoryList->path();
}

QString SelectionFrame::shownDirectory() const
{
    return m_pathBox->text();
}

bool SelectionFrame::openDirectory(const QByteArray &path)
{
    if (!m_directoryList->setPath(path))
        return false;
    // As at start-up: the drive list follows the directory, which stays where it is.
    m_driveList->setDrive(directory());
    return true;
}

void SelectionFrame::openStartDirectory(const QString &start)
{
    if (start.isEmpty() || !openDirectory(nativePath(start)))
        openDirectory(QFile::encodeName(QDir::homePath()));
}

bool SelectionFrame::deleteWaves() const
{
    return m_deleteWaves->isChecked();
}

bool SelectionFrame::recurse() const
{
    return m_recurse->isChecked();
}

void SelectionFrame::showCount(const WaveCount &count)
{
    m_waveTotal = count.waveFiles;
    QString caption = u" "_s + QString::number(count.waveFiles) + u" files"_s;
    if (count.upToDate > 0)
        caption += u" (%1 up to date)"_s.arg(count.upToDate);
    m_countCaption = caption;
    m_waveCountLabel->setText(caption);
}

void SelectionFrame::showCounting()
{
    m_waveCountLabel->setText(u" counting…"_s);
}

void SelectionFrame::showLastCount()
{
    m_waveCountLabel->setText(m_countCaption);
}

quint64 SelectionFrame::waveTotal() const
{
    return m_waveTotal;
}

void SelectionFrame::setCountShown(bool shown)
{
    m_waveCountLabel->setVisible(shown);
    m_waveCountLabel->setEnabled(shown);
}

void SelectionFrame::setChoosingEnabled(bool enabled)
{
    for (QWidget *control : QList<QWidget *>{this, m_directoryList, m_driveList, m_browse, m_encode,
                                             m_deleteWaves, m_recurse})
        control->setEnabled(enabled);
}

QPushButton *SelectionFrame::encodeButton() const
{
    return m_encode;
}

// A directory that opens is counted on its opening; one that stays keeps its count.
void SelectionFrame::driveChosen()
{
    // Staying on a directory of the picked place keeps the start directory when the drive list
    // is set to the place that already holds it.
    if (m_driveList->placeIndexFor(directory()) != m_driveList->currentIndex())
        m_directoryList->setPath(m_driveList->drivePath());
}
