#include "ui/window_design.h"

#include <algorithm>
#include <cmath>

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

namespace {

// A control's place in the design, relative to its parent's top-left corner.
struct DesignedPlace
{
    const char *name;
    int left;
    int top;
    int width;
    int height;
};

// The frames are taller than at first by the rows of the template preview, the album command and
// the output directory; the directory list takes the selection frame's share of that height.
// Details shares Stop's place: it shows only between runs, Stop only during one.
constexpr DesignedPlace Design[] = {
    {"SelectionFrame", 120, 120, 4815, 5775},
    {"SetupFrame", 120, 120, 4815, 5775},
    {"Selection", 120, 6000, 975, 375},
    {"Command1", 3960, 6000, 975, 375},
    {"ProgressBar", 1215, 6000, 1665, 375},
    {"Files", 2985, 6000, 855, 375},
    {"Label9", 120, 6480, 4815, 255},
    {"Details", 3960, 6000, 975, 375},

    {"Label18", 120, 240, 1455, 255},
    {"Drive1", 120, 480, 4575, 315},
    {"Dir1", 120, 840, 4095, 3555},
    {"Browse", 4275, 840, 420, 375},
    {"Text1", 120, 4440, 4575, 375},
    {"Encode", 3840, 4920, 855, 375},
    {"Check1", 120, 5040, 255, 195},
    {"Label1", 480, 5040, 1215, 255},
    {"Check3", 120, 5400, 255, 195},
    {"Label2", 480, 5400, 615, 255},
    {"Label15", 1200, 5400, 3495, 255},

    {"Label3", 120, 240, 855, 255},
    {"StartDirectory", 120, 480, 4575, 285},
    {"Label5", 120, 840, 1215, 255},
    {"TransFile", 120, 1080, 4575, 285},
    {"Label4", 120, 1440, 1215, 255},
    {"Label17", 2520, 1440, 1215, 255},
    {"FilePrefix", 120, 1680, 2175, 285},
    {"FileSuffix", 2520, 1680, 2175, 285},
    {"Label7", 120, 2040, 2295, 255},
    {"Presets", 2520, 1980, 2175, 285},
    {"EncoderFilename", 120, 2280, 4575, 285},
    {"TemplatePreview", 120, 2610, 4575, 510},
    {"AlbumCommandLabel", 120, 3255, 1335, 255},
    {"AlbumCommand", 1560, 3240, 3135, 285},
    {"Label8", 120, 3600, 495, 255},
    {"Combo1", 120, 3840, 1095, 315},
    {"ReplayGainLabel", 1320, 3600, 1095, 255},
    {"ReplayGain", 1320, 3840, 1095, 315},
    {"JobsLabel", 2520, 3600, 495, 255},
    {"Jobs", 2520, 3840, 975, 315},
    {"WriteTags", 3600, 3900, 255, 195},
    {"WriteTagsLabel", 3960, 3900, 735, 255},
    {"OutputDirectoryLabel", 120, 4260, 1455, 255},
    {"OutputDirectory", 120, 4500, 4575, 285},
    {"Check2", 120, 4920, 255, 195},
    {"Label16", 480, 4920, 855, 255},
    {"SkipEncoded", 2520, 4920, 255, 195},
    {"SkipEncodedLabel", 2880, 4920, 1575, 255},
    {"SaveButton", 3240, 5280, 1455, 375},
    {"UseTrans", 120, 5400, 255, 195},
    {"Label6", 480, 5400, 1575, 255},
};

// Tab passes over the hidden frame's controls, so one chain serves both frames.
constexpr const char *TabChain[] = {
    "Selection",
    "Dir1",
    "Browse",
    "Text1",
    "Encode",
    "Check1",
    "Check3",
    "StartDirectory",
    "FilePrefix",
    "TransFile",
    "UseTrans",
    "Drive1",
    "Presets",
    "EncoderFilename",
    "AlbumCommand",
    "SaveButton",
    "Combo1",
    "ReplayGain",
    "Jobs",
    "WriteTags",
    "OutputDirectory",
    "Command1",
    "Files",
    "Check2",
    "SkipEncoded",
    "FileSuffix",
};

// A control the design names must be there: a missing one is a mistake in the window's code.
QWidget *control(QWidget &window, const char *name)
{
    auto *found = window.findChild<QWidget *>(QString::fromLatin1(name));
    if (!found)
        qFatal("The window has no control named %s", name);
    return found;
}

} // namespace

namespace WindowDesign {

QString shownText(const QString &caption)
{
    QString shown;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return shown;
}

int pixels(int twips, double scale)
{
    return static_cast<int>(std::lround(twips * scale / TwipsPerPixel));
}

double layOut(QWidget &window, const QHash<const QAbstractButton *, QString> &widestCaptions)
{
    const QFontMetrics metrics = window.fontMetrics();
    const QStyle *style = window.style();
    double scale = 1.0;
    auto need = [&scale](double pixels, int twips) {
        scale = std::max(scale, pixels * TwipsPerPixel / twips);
    };

    // Captions must fit their label's width and line height, with a pixel to spare on each side;
    // buttons need room for the frame and the focus rectangle around their caption.
    const int buttonMargin = 2
                             * (style->pixelMetric(QStyle::PM_ButtonMargin)
                                + style->pixelMetric(QStyle::PM_DefaultFrameWidth));
    QList<std::pair<QWidget *, const DesignedPlace *>> placed;
    for (const DesignedPlace &place : Design) {
        QWidget *widget = control(window, place.name);
        placed.append({widget, &place});
        if (const auto *caption = qobject_cast<const QLabel *>(widget)) {
            need(metrics.horizontalAdvance(shownText(caption->text())) + 2, place.width);
        } else if (const auto *push = qobject_cast<const QPushButton *>(widget)) {
            const QString text = widestCaptions.value(push, shownText(push->text()));
            need(metrics.horizontalAdvance(text) + buttonMargin, place.width);
        } else if (qobject_cast<const QLineEdit *>(widget)
                   || qobject_cast<const QComboBox *>(widget)
                   || qobject_cast<const QProgressBar *>(widget)) {
            need(widget->sizeHint().height(), place.height);
        } else if (qobject_cast<const QAbstractSpinBox *>(widget)) {
            need(widget->sizeHint().height(), place.height);
            need(widget->sizeHint().width(), place.width);
        }
    }
    need(metrics.height(), 255);
    need(metrics.height() + buttonMargin, 375);
    need(style->pixelMetric(QStyle::PM_IndicatorWidth), 255);
    need(style->pixelMetric(QStyle::PM_IndicatorHeight), 195);
    // The frame's caption sits above its first control.
    need(metrics.height() + 2, 240);
    scale = std::ceil(scale * 100.0) / 100.0;

    for (const auto &[widget, place] : placed) {
        widget->setGeometry(pixels(place->left, scale), pixels(place->top, scale),
                            pixels(place->width, scale), pixels(place->height, scale));
    }
    window.setFixedSize(pixels(ClientWidth, scale), pixels(ClientHeight, scale));
    return scale;
}

void chainTabOrder(QWidget &window)
{
    QWidget *previous = nullptr;
    for (const char *name : TabChain) {
        QWidget *next = control(window, name);
        if (previous)
            QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

} // namespace WindowDesign
