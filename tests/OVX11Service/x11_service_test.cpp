// The X11 service against the real Xvfb and real X clients: starting on demand,
// sharing one start, the generation guard, restarts after screen changes, and
// everything ending with a shutdown.

#include "OVX11/Server/X11ServerError.h"
#include "OVX11/Server/X11ServerState.h"
#include "OVX11/Service/X11Service.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "tests/OVX11/XTestServers.h"
#include "tests/OVX11Server/X11ServerTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

using Kind = X11Service::State::Kind;

X11HostScreen screen(double x, double y, double w, double h, double ratio)
{
    return X11HostScreen{QRectF(x, y, w, h), QRectF(x, y, w, h), ratio};
}

TEST(X11ServiceDesktop, FollowsTheScreensAndTheSettings)
{
    struct Case {
        const char* name;
        QList<X11HostScreen> screens;
        bool hiDPI;
        QRectF frame;
        X11Service::ServerSize server;
    };
    const Case cases[] = {
        {"no screen", {}, true, QRectF(0, 0, 1440, 900), {1440, 900, 96}},
        {"scale 1 and 2",
         {screen(0, 0, 1440, 900, 1), screen(1440, 0, 1440, 900, 2)},
         true,
         QRectF(0, 0, 2880, 900),
         {5760, 1800, 192}},
        {"HiDPI off", {screen(0, 0, 1440, 900, 2)}, false, QRectF(0, 0, 1440, 900), {1440, 900, 96}},
        {"ratio 1.5 rounds up", {screen(0, 0, 1000, 700, 1.5)}, true, QRectF(0, 0, 1000, 700), {2000, 1400, 192}},
        // A screen above the primary one (Qt's y goes down) lies above it in the
        // y-up space the X root is placed in.
        {"screen above",
         {screen(0, 0, 1000, 700, 1), screen(0, -500, 800, 500, 1)},
         true,
         QRectF(0, 0, 1000, 1200),
         {1000, 1200, 96}},
    };
    for (const Case& c : cases) {
        const X11Desktop desktop = X11Service::desktopFor(c.screens, c.hiDPI);
        EXPECT_EQ(desktop.frame, c.frame) << c.name;
        EXPECT_EQ(X11Service::serverSizeFor(desktop), c.server) << c.name;
    }
}

TEST(X11ServiceWithoutServer, FailsWithTheMissingServerText)
{
    X11Service service(QStringLiteral("/nonexistent"), std::nullopt);
    EXPECT_FALSE(service.isAvailable());
    try {
        waitTask(service.ensureRunning());
        ADD_FAILURE() << "started without a server";
    } catch (const X11ServerError& error) {
        EXPECT_EQ(error.kind(), X11ServerError::Kind::notInstalled);
    }
    EXPECT_EQ(service.state().kind, Kind::failed);
    EXPECT_EQ(service.state().failure(), QStringLiteral("The built-in X server is missing from the app."));
    EXPECT_TRUE(service.localClientEnvironment().isEmpty());
    service.shutdown();
    service.shutdown();
    EXPECT_EQ(service.state().kind, Kind::stopped);
}

// Records every state the service passes through, and how often it told.
struct StateLog {
    QObject context;  // ends the connection with the log
    QList<X11Service::State> states;
    int changes = 0;
    explicit StateLog(X11Service& service)
    {
        QObject::connect(&service, &X11Service::changed, &context, [this, &service] {
            ++changes;
            if (states.isEmpty() || states.last() != service.state())
                states.append(service.state());
        });
    }
    bool sawRunning() const
    {
        return std::any_of(states.begin(), states.end(), [](const auto& s) { return s.kind == Kind::running; });
    }
};

// Stands for the host-window layer: records what it was given and whether the
// connection was still open when it went away.
class RecordingHosts : public QObject {
public:
    RecordingHosts(XConnection& connection, std::shared_ptr<bool> closedAtEnd)
        : m_connection(connection), m_closedAtEnd(std::move(closedAtEnd))
    {
    }
    ~RecordingHosts() override { *m_closedAtEnd = m_connection.isClosed(); }

private:
    XConnection& m_connection;
    std::shared_ptr<bool> m_closedAtEnd;
};

class X11ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!installation) {
            if (TestHarness::inCI())
                FAIL() << "Xvfb is not installed";
            GTEST_SKIP() << "needs Xvfb";
        }
        service = std::make_unique<X11Service>(dir.path(), installation);
        service->setScreenSource([this] { return screens; });
    }
    void TearDown() override
    {
        for (auto& client : clients) {
            client->kill();
            client->waitForFinished(5000);
        }
        service.reset();
        // The manager's event loop learns of the closed connection through the
        // event queue: let it finish.
        QCoreApplication::processEvents();
    }

    QList<pid_t> servers() const { return X11ServerTest::childrenNamed(::getpid(), QStringLiteral("Xvfb")); }

    // An X client with what the service gives local programs.
    QProcess* startClient(const QString& program, const QStringList& arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QMap<QString, QString> local = service->localClientEnvironment();
        for (auto it = local.begin(); it != local.end(); ++it)
            environment.insert(it.key(), it.value());
        process->setProcessEnvironment(environment);
        process->start(program, arguments);
        clients.push_back(std::move(process));
        return clients.back().get();
    }

    bool hasClass(const QString& className) const
    {
        if (!service->manager())
            return false;
        for (const auto& window : service->manager()->windows())
            if (window->isMapped && window->properties.className == className)
                return true;
        return false;
    }

    QTemporaryDir dir{QStringLiteral("/tmp/orvxs-XXXXXX")};
    std::optional<X11ServerInstallation> installation = X11ServerInstallation::locate(QProcessEnvironment());
    QList<X11HostScreen> screens{screen(0, 0, 1024, 768, 1)};
    std::unique_ptr<X11Service> service;
    std::vector<std::unique_ptr<QProcess>> clients;
};

TEST_F(X11ServiceTest, OneStartServesEveryCallerAndShutdownEndsEverything)
{
    StateLog log(*service);
    auto closedAtEnd = std::make_shared<bool>(true);
    int factoryCalls = 0;
    service->setWindowHostFactory([&](X11WindowManager& manager, XConnection& connection) {
        ++factoryCalls;
        EXPECT_NE(manager.helperWindow(), 0u) << "the manager has taken over the display";
        return std::make_unique<RecordingHosts>(connection, closedAtEnd);
    });
    service->setTranslatesCommandShortcuts(false);

    QCoro::Task<QString> first = service->ensureRunning();
    QCoro::Task<QString> second = service->ensureRunning();
    EXPECT_EQ(service->state().kind, Kind::starting);
    const QString display = waitTask(std::move(first));
    EXPECT_EQ(waitTask(std::move(second)), display);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^:\\d+$")).match(display).hasMatch()) << display.toStdString();
    EXPECT_EQ(servers().size(), 1) << "one server for both callers";
    EXPECT_EQ(service->state(), (X11Service::State{Kind::running, display}));
    EXPECT_EQ(log.states.first().kind, Kind::starting);
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_EQ(service->activeScale(), 1.0);
    EXPECT_FALSE(service->manager()->keyboard().translatesCommandShortcuts());
    service->setTranslatesCommandShortcuts(true);
    EXPECT_TRUE(service->manager()->keyboard().translatesCommandShortcuts());

    // Running: the display comes back at once, without a second server.
    QCoro::Task<QString> again = service->ensureRunning();
    EXPECT_TRUE(again.isReady());
    EXPECT_EQ(waitTask(std::move(again)), display);

    // Local programs reach the server with its authority, and only with it.
    const QMap<QString, QString> local = service->localClientEnvironment();
    EXPECT_EQ(local.value(QStringLiteral("DISPLAY")), display);
    EXPECT_EQ(local.value(QStringLiteral("XAUTHORITY")), X11ServerFiles::authorityPath(dir.path()));
    EXPECT_EQ(X11Service::xauthLocation(dir.path()), dir.path() + QStringLiteral("/orv-xauth"));
    const int number = display.mid(1).toInt();
    EXPECT_TRUE(X11ServerTest::xdpyinfoConnects(number, local.value(QStringLiteral("XAUTHORITY"))));
    QTemporaryDir elsewhere;
    QFile foreign(elsewhere.filePath(QStringLiteral("other-cookie")));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write(X11Authority::random().xauthorityFile());
    foreign.close();
    EXPECT_FALSE(X11ServerTest::xdpyinfoConnects(number, foreign.fileName())) << "a client with another cookie";
    EXPECT_FALSE(X11ServerTest::xdpyinfoConnects(number, QStringLiteral("/dev/null"))) << "a client without one";

    // A real client's window is counted, and the change is told.
    const int changesBefore = log.changes;
    QProcess* xlogo = startClient(QStringLiteral("xlogo"));
    ASSERT_TRUE(waitUntil([&] { return service->windowCount() == 1 && hasClass(QStringLiteral("XLogo")); }));
    EXPECT_GT(log.changes, changesBefore);

    // Shutdown: the hosts go while the connection is still open, then the server
    // and with it every client's connection.
    service->shutdown();
    EXPECT_FALSE(*closedAtEnd);
    EXPECT_EQ(service->state().kind, Kind::stopped);
    EXPECT_EQ(service->windowCount(), 0);
    EXPECT_EQ(service->manager(), nullptr);
    EXPECT_TRUE(service->localClientEnvironment().isEmpty());
    EXPECT_TRUE(xlogo->waitForFinished(10000)) << "the client lost its server";
    EXPECT_TRUE(waitUntil([&] { return servers().isEmpty(); }));
    service->shutdown();
    EXPECT_EQ(service->state().kind, Kind::stopped);
}

TEST_F(X11ServiceTest, AStartOvertakenByShutdownIsCancelled)
{
    // A server that takes its time to come up, so the shutdown surely comes first.
    const QString slow = dir.filePath(QStringLiteral("slow-Xvfb"));
    {
        QFile script(slow);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nsleep 0.5\nexec " + QFile::encodeName(installation->executable) + " \"$@\"\n");
    }
    QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    service = std::make_unique<X11Service>(dir.path(), X11ServerInstallation{slow, installation->xkbDirectory});
    service->setScreenSource([this] { return screens; });
    StateLog log(*service);

    auto outcome = [](QCoro::Task<QString> task) {
        try {
            return waitTask(std::move(task));
        } catch (const X11ServiceError& error) {
            return QStringLiteral("error: ") + error.description();
        }
    };
    const QString cancelled = QStringLiteral("error: The X server was stopped before it finished starting.");

    // Overtaken alone: the caller learns of the cancellation, nothing is left.
    QCoro::Task<QString> overtaken = service->ensureRunning();
    service->shutdown();
    EXPECT_EQ(outcome(std::move(overtaken)), cancelled);
    EXPECT_EQ(service->state().kind, Kind::stopped);
    EXPECT_FALSE(log.sawRunning());
    EXPECT_TRUE(waitUntil([&] { return servers().isEmpty(); })) << "the server it launched is stopped";

    // Overtaken by a shutdown made in answer to "starting".
    {
        QObject context;
        QObject::connect(service.get(), &X11Service::changed, &context, [&] {
            if (service->state().kind == Kind::starting)
                service->shutdown();
        });
        EXPECT_EQ(outcome(service->ensureRunning()), cancelled);
    }
    EXPECT_EQ(service->state().kind, Kind::stopped);
    EXPECT_FALSE(log.sawRunning());
    EXPECT_TRUE(waitUntil([&] { return servers().isEmpty(); }));

    // Overtaken by a shutdown and a new start: the old callers are cancelled, the
    // new start waits for the old one to clear away and then runs.
    QCoro::Task<QString> old = service->ensureRunning();
    service->shutdown();
    QCoro::Task<QString> fresh = service->ensureRunning();
    EXPECT_EQ(outcome(std::move(old)), cancelled);
    const QString display = outcome(std::move(fresh));
    EXPECT_TRUE(display.startsWith(QLatin1Char(':'))) << display.toStdString();
    EXPECT_EQ(service->state(), (X11Service::State{Kind::running, display}));
    EXPECT_EQ(servers().size(), 1);
}

TEST_F(X11ServiceTest, AServerKilledFromOutsideStopsTheSideUntilTheNextStart)
{
    waitTask(service->ensureRunning());
    const QList<pid_t> running = servers();
    ASSERT_EQ(running.size(), 1);
    ::kill(running.first(), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return service->state().kind == Kind::stopped; }));
    EXPECT_EQ(service->manager(), nullptr);

    const QString display = waitTask(service->ensureRunning());
    EXPECT_EQ(service->state(), (X11Service::State{Kind::running, display}));
    EXPECT_EQ(servers().size(), 1);
    EXPECT_NE(servers().first(), running.first());
}

// An output switched off stays listed with no area: it is left out, and with no
// screen left the service says why and launches no server at all.
TEST_F(X11ServiceTest, ScreensWithoutAreaAreLeftOutAndNoneLeftStartsNothing)
{
    // A server that notes every launch, so a launch that crashed at once still counts.
    const QString launches = dir.filePath(QStringLiteral("launches"));
    const QString counting = dir.filePath(QStringLiteral("counting-Xvfb"));
    {
        QFile script(counting);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$@\" >> " + QFile::encodeName(launches) + "\nexec "
                     + QFile::encodeName(installation->executable) + " \"$@\"\n");
    }
    QFile::setPermissions(counting, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    service = std::make_unique<X11Service>(dir.path(), X11ServerInstallation{counting, installation->xkbDirectory});
    service->setScreenSource([this] { return screens; });
    screens = {screen(0, 0, 0, 0, 1)};
    StateLog log(*service);
    try {
        waitTask(service->ensureRunning());
        ADD_FAILURE() << "a server was started for a screen of no size";
    } catch (const X11ServiceError& error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("No screen is switched on, so X11 windows have nowhere to appear."));
    }
    EXPECT_EQ(service->state().kind, Kind::failed);
    EXPECT_FALSE(log.sawRunning());
    EXPECT_FALSE(QFile::exists(launches)) << "no server was launched";

    // A switched-off second output beside a real one: the server has the real size.
    screens = {screen(0, 0, 1024, 768, 1), screen(1024, 0, 0, 0, 1)};
    waitTask(service->ensureRunning());
    EXPECT_EQ(service->manager()->desktop().pixelWidth(), 1024);
    QFile started(launches);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    // A display number taken by another server is skipped: every launch had the real size.
    for (const QByteArray& line : started.readAll().split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.contains("-screen 0 1024x768x24")) << line.constData();
        }
    }
}

TEST_F(X11ServiceTest, ScreenChangesRestartOnceNoWindowIsOpen)
{
    waitTask(service->ensureRunning());
    const pid_t firstServer = servers().value(0);
    ASSERT_EQ(service->activeScale(), 1.0);

    // Turning HiDPI off on screens of ratio 1 changes nothing: no restart.
    service->setPrefersHiDPI(false);
    service->setPrefersHiDPI(true);
    EXPECT_EQ(service->state().kind, Kind::running);
    EXPECT_EQ(servers().value(0), firstServer);

    // A denser screen with no X window open: the side restarts at once.
    screens = {screen(0, 0, 1024, 768, 2)};
    service->screensChanged();
    ASSERT_TRUE(waitUntil([&] { return service->state().kind == Kind::running && service->activeScale() == 2.0; }));
    EXPECT_NE(servers().value(0), firstServer);
    EXPECT_EQ(service->manager()->desktop().pixelWidth(), 2048);

    // With a window open the side keeps running; a change back cancels the restart.
    QProcess* xlogo = startClient(QStringLiteral("xlogo"));
    ASSERT_TRUE(waitUntil([&] { return service->windowCount() == 1; }));
    screens = {screen(0, 0, 1024, 768, 1)};
    service->screensChanged();
    EXPECT_TRUE(service->restartPending());
    EXPECT_EQ(service->activeScale(), 2.0);
    screens = {screen(0, 0, 1024, 768, 2)};
    service->screensChanged();
    EXPECT_FALSE(service->restartPending());

    // Turning HiDPI off while the window is open waits for the window to close.
    service->setPrefersHiDPI(false);
    EXPECT_TRUE(service->restartPending());
    EXPECT_EQ(service->activeScale(), 2.0);
    xlogo->kill();
    xlogo->waitForFinished(5000);
    ASSERT_TRUE(waitUntil([&] { return service->state().kind == Kind::running && service->activeScale() == 1.0; }));
    EXPECT_FALSE(service->restartPending());
    EXPECT_EQ(servers().size(), 1);
}

TEST_F(X11ServiceTest, AScreenChangeWhileRestartingIsNotLost)
{
    const auto rootSize = [&] {
        QProcess* xwininfo = startClient(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
        xwininfo->waitForFinished(10000);
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Width: (\\d+)\\s+Height: (\\d+)"))
                                                  .match(QString::fromUtf8(xwininfo->readAllStandardOutput()));
        return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
    };
    screens = {screen(0, 0, 1024, 768, 1), screen(1024, 0, 1024, 768, 1)};
    waitTask(service->ensureRunning());
    ASSERT_EQ(rootSize(), QSize(2048, 768));

    // A monitor goes and comes back while the side restarts for its going.
    screens = {screen(0, 0, 1024, 768, 1)};
    service->screensChanged();
    ASSERT_EQ(service->state().kind, Kind::starting);
    screens = {screen(0, 0, 1024, 768, 1), screen(1024, 0, 1024, 768, 1)};
    service->screensChanged();

    // Once started, X programs see both monitors again.
    EXPECT_TRUE(waitUntil([&] {
        return service->state().kind == Kind::running && service->manager()
               && service->manager()->desktop().pixelWidth() == 2048;
    }));
    EXPECT_EQ(rootSize(), QSize(2048, 768));
    EXPECT_EQ(servers().size(), 1);
}

TEST_F(X11ServiceTest, TheWorkAreaFollowsTheDesktopWithNoXWindowOpen)
{
    // A panel takes 200 by 100 points of a 1600 by 1000 screen.
    screens = {X11HostScreen{QRectF(0, 0, 1600, 1000), QRectF(0, 0, 1400, 900), 1}};
    waitTask(service->ensureRunning());
    const auto workarea = [&] {
        QProcess* xprop = startClient(QStringLiteral("xprop"),
                                      {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
        xprop->waitForFinished(10000);
        return QString::fromUtf8(xprop->readAllStandardOutput()).trimmed();
    };
    EXPECT_EQ(workarea(), QStringLiteral("_NET_WORKAREA(CARDINAL) = 0, 0, 1400, 900"));

    // The panel goes: X programs see the whole screen, though none is open.
    const pid_t server = servers().value(0);
    screens = {screen(0, 0, 1600, 1000, 1)};
    service->screensChanged();
    EXPECT_TRUE(waitUntil([&] { return workarea() == QStringLiteral("_NET_WORKAREA(CARDINAL) = 0, 0, 1600, 1000"); }))
        << workarea().toStdString();
    EXPECT_EQ(servers().value(0), server);  // the same desktop: no restart
}

}  // namespace
