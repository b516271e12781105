#include "tests/support/OpenboxSession.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

namespace {

QProcessEnvironment displayEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), TestHarness::display());
    return env;
}

QString xprop(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(displayEnvironment());
    process.start(QStringLiteral("xprop"), arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

OpenboxSession::OpenboxSession()
{
    if (TestHarness::display().isEmpty() || !m_config.isValid())
        return;
    QProcessEnvironment env = displayEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    m_openbox.setProcessEnvironment(env);
    m_openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--replace")});
    // The root keeps naming the check window of a manager that has ended (and the
    // server may give the next one the same id): the manager runs once that window
    // exists and carries its name.
    m_running = m_openbox.waitForStarted(10000) && waitUntil([&] {
                    const QString check = xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                    const QString id = check.section(QStringLiteral("window id # "), 1).trimmed();
                    return m_openbox.state() == QProcess::Running && !id.isEmpty()
                           && xprop({QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")})
                                  .contains(QStringLiteral("Openbox"));
                });
}

OpenboxSession::~OpenboxSession()
{
    if (m_openbox.state() == QProcess::NotRunning)
        return;
    m_openbox.terminate();
    if (!m_openbox.waitForFinished(5000))
        m_openbox.kill();
    m_openbox.waitForFinished(5000);
}

bool OpenboxSession::isRunning() const
{
    return m_running && m_openbox.state() == QProcess::Running;
}
