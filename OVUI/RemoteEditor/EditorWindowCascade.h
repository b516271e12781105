#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a new editor window goes while others are open: a step below and to the
// right of the last one opened, as desktop editors cascade their windows, so it
// never opens exactly over that one and hides it. The first window of a run
// takes the remembered frame instead (the controller's business).
namespace EditorWindowCascade {

// Every window placed is noted, in the order they opened; main thread.
void noteOpened(QWidget* window);
// The last window noted that is still shown, other than `besides`; none without.
QWidget* lastOpenOther(const QWidget* besides);

// The top-left corner of the frame of a window whose frame is `frameSize`, put a
// `step` below and right of `last` (a frame), inside `available`. Where that
// would leave the area it goes back to the area's top or left edge, as far as it
// can stay inside.
QPoint cascadedFrom(const QRect& last, const QSize& frameSize, const QRect& available, int step);

// The step for a window under a frame with this title bar: one bar's height, so
// each window's title stays in view, and a fixed step without a frame.
int stepFor(int titleBarHeight);

}  // namespace EditorWindowCascade
