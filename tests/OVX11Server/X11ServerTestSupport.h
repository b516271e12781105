#pragma once

// Helpers for tests of the embedded X server: X clients run against a display
// with a chosen authority file, and the Xvfb processes a process has started.

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace X11ServerTest {

// Runs xdpyinfo on the display with XAUTHORITY set to the file; true when it
// connected and printed the display's facts.
bool xdpyinfoConnects(int display, const QString& authorityFile);

// Running (not yet ended) children of `parent` whose program is `name`.
QList<pid_t> childrenNamed(pid_t parent, const QString& name);

// Binds a listening socket at the display's path; -1 when the number is served
// by someone else already. A stale file of a dead server is replaced.
int occupyDisplay(int display);

}  // namespace X11ServerTest
