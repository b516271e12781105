/*
 * Runs desktop tools as child processes on the harness's display: environment() sets DISPLAY on a
 * copy of this process's environment, and run() returns the child's trimmed output.
 */
#include "tests/support/DesktopTools.h"

#include "tests/support/TestHarness.h"

#include <QProcess>

namespace DesktopTools {

QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), TestHarness::display());
    return env;
}

QString run(const QProcessEnvironment& env, const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // A tool still running after ten seconds gives an empty string, indistinguishable from one
    // that printed nothing.
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void xdotool(const QStringList& arguments)
{
    run(environment(), QStringLiteral("xdotool"), arguments);
}

QString xprop(const QStringList& arguments)
{
    return run(environment(), QStringLiteral("xprop"), arguments);
}

}  // namespace DesktopTools
