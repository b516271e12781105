#pragma once

#include <QImage>

#include <functional>

class QWidget;

// The screenshot program's event loop: runs it until the condition holds (false
// when the deadline passes first), or for a moment while an animation or a layout
// settles before a picture is taken. Objects whose deleteLater() falls due meanwhile
// are deleted.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000);
void settle(int ms = 250);

// What the screen shows over a window's frame once it has settled: a sheet or popup
// over it, and the title bar when a window manager drew one.
QImage screenOver(const QWidget& window);
