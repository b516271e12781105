/*
 * Gives the test process a user defaults file of its own in a temporary folder, named to the
 * application through an environment variable.
 */
#include "tests/support/IsolatedUserDefaults.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

IsolatedUserDefaults::IsolatedUserDefaults()
{
    if (!m_dir.isValid()) {
        std::fputs("cannot create a folder for the test's user defaults\n", stderr);
        std::abort();
    }
    const QByteArray path = QFile::encodeName(m_dir.filePath(QStringLiteral("defaults.json")));
    // The last argument 1 replaces any value already in the environment, so a developer's own
    // setting never wins.
    setenv("ORV_DEFAULTS_PATH", path.constData(), 1);
}
