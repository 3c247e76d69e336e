#pragma once

#include <QHash>
#include <QString>

class QAbstractButton;
class QWidget;

/// The window's design: every control's place and size in twips (15 to a pixel at a scale of 1),
/// found by its object name, and the order in which Tab visits the controls.
namespace WindowDesign {

/// The width and height of the window's client area in twips.
inline constexpr int ClientWidth = 5085;
inline constexpr int ClientHeight = 6840;
inline constexpr double TwipsPerPixel = 15.0;

/// A caption as it is drawn: each mnemonic marker "&" dropped, "&&" shown as one "&".
QString shownText(const QString &caption);

/// `twips` of the design in pixels at `scale`.
int pixels(int twips, double scale);

/// Places every control of `window` as the design has it and fixes the window's size, scaled by
/// the smallest factor (at least 1, in hundredths) at which no caption, text box, list or
/// indicator is clipped in the window's font. A button that also shows another caption names
/// the longer one in `widestCaptions`. Returns the factor.
double layOut(QWidget &window, const QHash<const QAbstractButton *, QString> &widestCaptions);

/// Sets the order in which Tab visits the controls of `window`.
void chainTabOrder(QWidget &window);

} // namespace WindowDesign
