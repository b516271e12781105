#include <QDir>
#include <QFile>
#include <QUuid>

#include <cstdlib>

namespace {

// Shown texts must come out in English whatever the developer's own settings
// say: point the user defaults at a file of this run that does not exist, before
// anything reads them.
const bool isolated = [] {
    const QString path = QDir::tempPath() + QStringLiteral("/orv-test-defaults-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
    return setenv("ORV_DEFAULTS_PATH", QFile::encodeName(path).constData(), 1) == 0;
}();

}  // namespace
