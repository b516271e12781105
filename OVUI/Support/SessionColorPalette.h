#pragma once

#include "OVModels/SessionColor.h"

#include <QColor>
#include <QPalette>

// The one mapping from a session's colour to a screen colour, in a lighter and a
// darker tone for dark and light palettes.
namespace SessionColorPalette {

QColor color(SessionColor color, const QPalette& palette = QPalette());

}  // namespace SessionColorPalette
