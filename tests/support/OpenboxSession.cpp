#include "tests/support/OpenboxSession.h"

#include "tests/support/DesktopTools.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QFile>
#include <QRegularExpression>

OpenboxSession::OpenboxSession(const QString& display)
{
    const QString shown = display.isEmpty() ? TestHarness::display() : display;
    m_display = shown;
    if (shown.isEmpty() || !m_config.isValid())
        return;
    QProcessEnvironment env = DesktopTools::environment();
    env.insert(QStringLiteral("DISPLAY"), shown);
    const auto xprop = [&env](const QStringList& arguments) {
        return DesktopTools::run(env, QStringLiteral("xprop"), arguments);
    };
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    m_openbox.setProcessEnvironment(env);
    // Kept in a file, so that a test that gives up can say why openbox did not
    // come (it cannot open the display, another manager holds it, …).
    m_openbox.setProcessChannelMode(QProcess::MergedChannels);
    m_openbox.setStandardOutputFile(m_config.filePath(QStringLiteral("openbox.log")));
    m_openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--replace")});
    // The root keeps naming the check window of a manager that has ended (and the
    // server may give the next one the same id): the manager runs once that window
    // exists and carries its name. An openbox that ended will not come: the wait
    // stops there.
    m_running = m_openbox.waitForStarted(10000) && waitUntil([&] {
                    if (m_openbox.state() != QProcess::Running)
                        return true;
                    const QString check = xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                    const QString id = check.section(QStringLiteral("window id # "), 1).trimmed();
                    return !id.isEmpty()
                           && xprop({QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")})
                                  .contains(QStringLiteral("Openbox"));
                })
                && m_openbox.state() == QProcess::Running;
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

std::string OpenboxSession::failure() const
{
    return QStringLiteral("openbox did not start: %1").arg(status()).toStdString();
}

std::string OpenboxSession::windowReport(quint64 window) const
{
    QProcessEnvironment env = DesktopTools::environment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    const QString id = QString::number(window);
    const QString attributes = DesktopTools::run(env, QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const QString tree = DesktopTools::run(env, QStringLiteral("xwininfo"),
                                           {QStringLiteral("-tree"), QStringLiteral("-id"), id});
    static const QRegularExpression parentLine(QStringLiteral("Parent window id: [^\n]*"));
    const QString state = DesktopTools::run(env, QStringLiteral("xprop"),
                                            {QStringLiteral("-id"), id, QStringLiteral("WM_STATE"),
                                             QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_FRAME_EXTENTS")});
    const QString managed = DesktopTools::run(env, QStringLiteral("xprop"),
                                              {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    return QStringLiteral("window %1:\n%2\n%3\n%4\nroot: %5\nopenbox: %6")
        .arg(id, attributes, parentLine.match(tree).captured(), state, managed, status())
        .toStdString();
}

QString OpenboxSession::status() const
{
    QString state;
    if (m_openbox.state() == QProcess::NotRunning)
        state = m_openbox.exitStatus() == QProcess::CrashExit || m_openbox.error() == QProcess::FailedToStart
                    ? QStringLiteral("ended (%1)").arg(m_openbox.errorString())
                    : QStringLiteral("ended with exit code %1").arg(m_openbox.exitCode());
    else
        state = m_running ? QStringLiteral("running") : QStringLiteral("running, but not managing the display");
    QFile log(m_config.filePath(QStringLiteral("openbox.log")));
    const QString printed = log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
    return QStringLiteral("it is %1. It printed:\n%2").arg(state, printed);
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
    ASSERT_TRUE(s_openbox) << "openbox did not start";
    ASSERT_TRUE(s_openbox->isRunning()) << s_openbox->failure();
}
