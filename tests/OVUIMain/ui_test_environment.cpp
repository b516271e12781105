#include <QDir>
#include <QFile>
#include <QUuid>

#include <cstdlib>

namespace {

// The language setting and anything else that reads the standard defaults must
// not see, nor write, the developer's own settings.
const bool isolated = [] {
    const QString path = QDir::tempPath() + QStringLiteral("/orv-ui-test-defaults-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
    return setenv("ORV_DEFAULTS_PATH", QFile::encodeName(path).constData(), 1) == 0;
}();

}  // namespace
