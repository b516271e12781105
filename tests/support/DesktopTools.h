#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The desktop's own command-line tools (xdotool, xprop, xwininfo) run by a test
// against the harness's display, as a user's session would run them.
namespace DesktopTools {

// This process's environment with the harness's display.
QProcessEnvironment environment();
// Runs `program` to its end (at most ten seconds) and gives what it printed,
// trimmed; empty when it did not end.
QString run(const QProcessEnvironment& env, const QString& program, const QStringList& arguments);
// Real input on the harness's display, as the user gives it.
void xdotool(const QStringList& arguments);
// What xprop prints of the harness's display, trimmed.
QString xprop(const QStringList& arguments);

}  // namespace DesktopTools
