// The service's diagnostic operations: without a running X side each does
// nothing, and with one they drive a real xev through the host windows on the
// harness's display as a user would.

#include "OVX11/Host/X11WindowHost.h"
#include "OVX11/Input/X11Keycode.h"
#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Service/X11Service.h"
#include "OVX11/WM/X11WindowManager.h"
#include "tests/OVX11/XTestServers.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(X11ServiceDiagnostics, DoNothingWithoutARunningXSide)
{
    QTemporaryDir dir;
    X11Service service(dir.path(), X11ServerInstallation::locate(QProcessEnvironment()));
    EXPECT_EQ(service.debugDrawStats(), QStringLiteral("no server"));
    EXPECT_TRUE(service.debugWindows(true).isEmpty());
    EXPECT_FALSE(service.debugShortcut(1, X11Keycode::C));
    service.debugClick(1, 10, 10, 1);
    service.debugMovePointer(1, 10, 10);
    service.debugButton(1, 10, 10, true);
    service.debugType(QStringLiteral("text"));
    service.debugTap(X11Keycode::A, true);
    service.debugKey(X11Keycode::A, true);
    service.debugOfferPasteboard();
    service.debugClose(1);
    EXPECT_EQ(service.state().kind, X11Service::State::Kind::stopped);  // nothing started either
}

// xev's output, read as it grows.
struct XevOutput {
    QProcess* process = nullptr;
    QString text;
    bool has(const QString& what)
    {
        text += QString::fromUtf8(process->readAllStandardOutput());
        return text.contains(what);
    }
    // Forgets what was read so far: the next check sees only what follows.
    void clear()
    {
        has({});
        text.clear();
    }
};

TEST(X11ServiceDiagnostics, DriveTheRunningXSideAsAUserWould)
{
    ORV_REQUIRE_HARNESS();
    const auto installation = X11ServerInstallation::locate(QProcessEnvironment());
    ASSERT_TRUE(installation);
    QTemporaryDir dir(QStringLiteral("/tmp/orvxd-XXXXXX"));
    X11Service service(dir.path(), installation);
    service.setWindowHostFactory([](X11WindowManager& manager, XConnection& connection) -> std::unique_ptr<QObject> {
        return std::make_unique<X11WindowHost>(manager, connection);
    });
    waitTask(service.ensureRunning());

    QProcess xev;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QMap<QString, QString> local = service.localClientEnvironment();
    for (auto it = local.begin(); it != local.end(); ++it)
        env.insert(it.key(), it.value());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xev.setProcessEnvironment(env);
    xev.start(QStringLiteral("stdbuf"),
              {QStringLiteral("-oL"), QStringLiteral("xev"), QStringLiteral("-geometry"),
               QStringLiteral("200x150+40+60"), QStringLiteral("-event"), QStringLiteral("keyboard"),
               QStringLiteral("-event"), QStringLiteral("button"), QStringLiteral("-event"), QStringLiteral("mouse")});
    XevOutput out{&xev, {}};

    // The listing: xev's window with its host frame and its picture.
    std::optional<X11WindowDump> listed;
    ASSERT_TRUE(waitUntil([&] {
        for (const X11WindowDump& dump : service.debugWindows(true))
            if (dump.title == QStringLiteral("Event Tester") && dump.isMapped && !dump.png.isEmpty())
                listed = dump;
        return listed.has_value();
    }));
    ASSERT_TRUE(listed->hostFrame.has_value());
    EXPECT_GE(listed->hostFrame->width(), 200);
    EXPECT_EQ(QImage::fromData(listed->png).size(), QSize(200, 150));
    EXPECT_TRUE(listed->dockTile.isEmpty());  // no dock on this desktop
    EXPECT_TRUE(service.debugWindows(false).value(0).png.isEmpty());
    const uint32_t id = listed->id;

    // Drawing figures: what was drawn so far, then nothing until more is drawn.
    QString drawn;
    EXPECT_TRUE(waitUntil([&] { return (drawn = service.debugDrawStats()).startsWith(QStringLiteral("frames=")); }))
        << drawn.toStdString();
    EXPECT_EQ(service.debugDrawStats(), QStringLiteral("no frames"));

    // The pointer and the buttons reach xev at the window's own pixels.
    service.debugMovePointer(id, 31, 42);
    EXPECT_TRUE(waitUntil([&] { return out.has(QStringLiteral("(31,42)")); })) << out.text.toStdString();
    out.clear();
    service.debugClick(id, 50, 60, 3);
    EXPECT_TRUE(waitUntil([&] {
        return out.has(QStringLiteral("button 3")) && out.has(QStringLiteral("ButtonRelease"));
    })) << out.text.toStdString();
    out.clear();
    service.debugButton(id, 70, 80, true);
    EXPECT_TRUE(waitUntil([&] {
        return out.has(QStringLiteral("ButtonPress")) && out.has(QStringLiteral("button 1"));
    })) << out.text.toStdString();
    EXPECT_FALSE(out.has(QStringLiteral("ButtonRelease")));
    service.debugButton(id, 70, 80, false);
    EXPECT_TRUE(waitUntil([&] { return out.has(QStringLiteral("ButtonRelease")); }));

    // Keys: typed text, a shifted tap, a key held and let go.
    out.clear();
    service.debugType(QStringLiteral("q"));
    EXPECT_TRUE(waitUntil([&] { return out.has(QStringLiteral("keysym 0x71, q)")); })) << out.text.toStdString();
    service.debugTap(X11Keycode::W, true);
    EXPECT_TRUE(waitUntil([&] { return out.has(QStringLiteral("keysym 0x57, W)")); })) << out.text.toStdString();
    // Every key of the tap let go again before the next step looks.
    EXPECT_TRUE(waitUntil([&] {
        return out.has(QStringLiteral("KeyRelease"))
               && out.text.count(QStringLiteral("KeyRelease")) >= out.text.count(QStringLiteral("KeyPress"));
    }));
    out.clear();
    service.debugKey(X11Keycode::E, true);
    EXPECT_TRUE(waitUntil([&] { return out.has(QStringLiteral("KeyPress")) && out.has(QStringLiteral("e)")); }));
    EXPECT_FALSE(out.has(QStringLiteral("KeyRelease")));
    service.debugKey(X11Keycode::E, false);
    EXPECT_TRUE(waitUntil([&] { return out.has(QStringLiteral("KeyRelease")); }));

    // Super+C in an ordinary client is Control+C; a window nobody holds has none.
    out.clear();
    EXPECT_TRUE(service.debugShortcut(id, X11Keycode::C));
    EXPECT_TRUE(waitUntil([&] { return out.has(QStringLiteral("Control_L")) && out.has(QStringLiteral("c)")); }))
        << out.text.toStdString();
    EXPECT_FALSE(service.debugShortcut(0x7fffffff, X11Keycode::C));

    // Closing asks xev to close, which it does.
    service.debugClose(id);
    EXPECT_TRUE(xev.waitForFinished(10000));
    EXPECT_TRUE(waitUntil([&] { return service.debugWindows(false).isEmpty(); }));
    service.shutdown();
    EXPECT_EQ(service.debugDrawStats(), QStringLiteral("no server"));
    // The manager's event loop learns of the closed connection through the
    // event queue: let it finish.
    waitUntil([] { return false; }, 300);
}

}  // namespace
