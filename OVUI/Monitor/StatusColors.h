#pragma once

#include <QColor>
#include <QPalette>
#include <optional>

// The few colours of the status bar and its panels, resolved against the palette
// so they read on the light and the dark appearance alike.
namespace StatusColors {

bool isDark(const QPalette& palette);
QColor orange(const QPalette& palette);
QColor red(const QPalette& palette);
QColor accent(const QPalette& palette);
QColor secondary(const QPalette& palette);
// The hover and open fill behind an item, and the empty part of a bar.
QColor quaternaryFill(const QPalette& palette);

// A disk's fill level: red from 95%, orange from 85%, otherwise none (the usual
// text colour).
std::optional<QColor> diskTint(int percent, const QPalette& palette);
// The same for a bar, which falls back to the accent colour.
QColor diskBarTint(int percent, const QPalette& palette);

}  // namespace StatusColors
