/*
 * Gives the test process its own defaults file and its own XDG data folder, both inside one
 * temporary folder, and names them to the application through environment variables.
 */
#include "tests/support/IsolatedUserFolders.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

IsolatedUserFolders::IsolatedUserFolders()
{
    // The data folder is made here because the process only learns its path through the variable
    // and may expect it to exist.
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("data"))) {
        std::fputs("cannot create a folder for the test's user defaults and data\n", stderr);
        std::abort();
    }
    const QByteArray path = QFile::encodeName(m_dir.filePath(QStringLiteral("defaults.json")));
    setenv("ORV_DEFAULTS_PATH", path.constData(), 1);
    setenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))).constData(), 1);
}
