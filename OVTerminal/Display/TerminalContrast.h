#pragma once

// How far text stands out from what is behind it, as readers perceive it: the
// ratio of the two colours' relative luminances (1 for the same colour, 21 for
// black on white), and a text colour brought to a contrast asked for.

#include <QColor>

namespace TerminalContrast {

// The contrast between two colours, from 1 to 21.
double ratio(const QColor& a, const QColor& b);
// `text` moved towards white or black, whichever stands out more from
// `background`, just far enough to reach `wanted` (or as far as it goes);
// `text` itself when it reaches that already.
QColor atLeast(const QColor& text, const QColor& background, double wanted);

}  // namespace TerminalContrast
