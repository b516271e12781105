#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The environment and shell of every child that runs on a tab's terminal: the
// application's own environment without the variables that belong to it or to
// the terminal that started it, our terminal type, and a guaranteed locale.
namespace TerminalEnvironment {

inline const QString term = QStringLiteral("xterm-256color");

// "NAME=value" entries, one per name, sorted ascending. `extra` wins over
// everything else.
QStringList make(const QMap<QString, QString>& extra = {});
// The same from a given starting environment ("NAME=value" entries).
QStringList make(const QStringList& base, const QMap<QString, QString>& extra);

// The account's login shell; when it is unset or missing, /bin/bash, then /bin/sh.
QString userShell();

}  // namespace TerminalEnvironment
