#include "tests/support/OpenboxSession.h"

#include "tests/support/DesktopTools.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

OpenboxSession::OpenboxSession(const QString& display)
{
    const QString shown = display.isEmpty() ? TestHarness::display() : display;
    if (shown.isEmpty() || !m_config.isValid())
        return;
    QProcessEnvironment env = DesktopTools::environment();
    env.insert(QStringLiteral("DISPLAY"), shown);
    const auto xprop = [&env](const QStringList& arguments) {
        return DesktopTools::run(env, QStringLiteral("xprop"), arguments);
    };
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

void OpenboxSuite::SetUpTestSuite()
{
    if (!TestHarness::display().isEmpty())
        s_openbox = std::make_unique<OpenboxSession>();
}

void OpenboxSuite::TearDownTestSuite()
{
    s_openbox.reset();
}

void OpenboxSuite::SetUp()
{
    ORV_REQUIRE_HARNESS();
    ASSERT_TRUE(s_openbox && s_openbox->isRunning()) << "openbox did not start";
}
