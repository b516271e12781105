#pragma once

// The environment the application's own binary runs in under test: every folder
// it reads or writes inside `dir` (the runtime folder at `runtime`), on the
// harness's display, so the user's library, settings and windows play no part.

#include "tests/support/TestHarness.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

inline QProcessEnvironment appEnvironment(const QTemporaryDir& dir, const QString& runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("ORV_DEFAULTS_PATH"), dir.filePath(QStringLiteral("defaults.json")));
    env.insert(QStringLiteral("ORV_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), TestHarness::display());
    return env;
}
