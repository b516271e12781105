// Host windows on the harness's display (Qt on xcb) for X clients of a private X
// server started the way the application starts it: real xlogo, xeyes and xterm,
// and small clients of our own for what those never do. Pixels are compared with
// what xwd reads on either display.

#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/Host/X11WindowHost.h"
#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Server/X11ServerProcess.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"
#include "tests/OVX11/XTestServers.h"
#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/support/DesktopTools.h"
#include "tests/OVX11Host/XwdImage.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QEventLoop>
#include <QMouseEvent>
#include <QProcess>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

QImage xwd(const QProcessEnvironment& env, uint64_t window)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xwd"), {QStringLiteral("-silent"), QStringLiteral("-id"), hexID(window)});
    if (!process.waitForFinished(10000))
        return {};
    return readXwd(process.readAllStandardOutput());
}

// Lets Qt write what it queued to the host display.
void settle()
{
    QEventLoop idle;
    QTimer::singleShot(50, &idle, &QEventLoop::quit);
    idle.exec();
}

QImage opaque(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

// The surface shows exactly what the private server holds for the window. xwd
// leaves out what lies beyond the screen's edge: so does the comparison.
bool surfaceMatchesServer(const HostedDisplay& display, const X11Window& window)
{
    const QImage server = xwd(display.environment(), window.id);
    const X11SurfaceView* surface = display.host->surface(window.id);
    return !server.isNull() && surface && surface->pixelWidth() >= server.width()
           && surface->pixelHeight() >= server.height() && opaque(surface->makeImage()).copy(server.rect()) == server;
}

}  // namespace

// The host display shows what the private server holds for the window: both are
// read afresh each time, as a terminal's prompt may still be on its way.
bool hostMatchesServer(const HostedDisplay& display, const X11Window& window, const X11HostWindow& host)
{
    const QImage server = xwd(display.environment(), window.id);
    return !server.isNull() && xwd(DesktopTools::environment(), host.winId()) == server;
}

TEST(X11WindowHostXvfb, ClientWindowsAppearOnTheHostDisplayWithTheirTitlesAndPixels)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    const struct {
        const char* program;
        const char* className;
    } clients[] = {{"xlogo", "XLogo"}, {"xeyes", "XEyes"}, {"xterm", "XTerm"}};

    // One after the other, each new window opening over the ones before.
    std::shared_ptr<X11Window> windows[3];
    for (int i = 0; i < 3; ++i) {
        const auto& client = clients[i];
        display.startClient(QString::fromLatin1(client.program), {});
        const auto window = windows[i] = display.waitForWindow(QString::fromLatin1(client.className));
        ASSERT_TRUE(window) << client.className;
        X11HostWindow* host = display.host->hostWindow(window->id);
        ASSERT_TRUE(host);
        EXPECT_TRUE(host->windowTitle().startsWith(QString::fromLatin1(client.program))) << client.className;

        // The host window is a real window of the host display, under its title.
        QProcess xwininfo;
        xwininfo.setProcessEnvironment(DesktopTools::environment());
        xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        ASSERT_TRUE(xwininfo.waitForFinished(10000));
        const QString tree = QString::fromUtf8(xwininfo.readAllStandardOutput());
        const QString entry = hexID(host->winId()) + QStringLiteral(" \"") + QString::fromLatin1(client.program);
        EXPECT_TRUE(tree.contains(entry)) << entry.toStdString() << "\n" << tree.toStdString();

        // Its pixels: the surface holds what the private server holds, and the
        // host display shows the same.
        EXPECT_TRUE(waitUntil([&] { return surfaceMatchesServer(display, *window); })) << client.className;
        EXPECT_TRUE(waitUntil([&] { return hostMatchesServer(display, *window, *host); })) << client.className;
        EXPECT_TRUE(display.host->lastRoundWasShared(window->id)) << client.className;
    }

    // Uncovered again, each shows its own pixels, not the others'. Qt writes the
    // raise to the display when its event loop goes idle, which processing events
    // alone never lets it do.
    for (const auto& window : windows) {
        X11HostWindow* host = display.host->hostWindow(window->id);
        host->raise();
        EXPECT_TRUE(waitUntil([&] {
            QEventLoop idle;
            QTimer::singleShot(10, &idle, &QEventLoop::quit);
            idle.exec();
            return hostMatchesServer(display, *window, *host);
        })) << window->properties.className->toStdString();
    }
}

TEST(X11WindowHostXvfb, SharedMemoryAndGetImageGiveTheSamePixels)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    display.startClient(QStringLiteral("xterm"), {});
    display.startClient(QStringLiteral("xlogo"), {});
    const auto xterm = display.waitForWindow(QStringLiteral("XTerm"));
    const auto xlogo = display.waitForWindow(QStringLiteral("XLogo"));
    ASSERT_TRUE(xterm && xlogo);
    for (const auto& window : {xterm, xlogo}) {
        ASSERT_TRUE(waitUntil([&] { return surfaceMatchesServer(display, *window); }));
        EXPECT_TRUE(display.host->lastRoundWasShared(window->id));
    }
    const QImage sharedLogo = display.host->surface(xlogo->id)->makeImage();

    // A new host starts from blank surfaces and reads everything over the socket,
    // even while a copy task of the old one is still under way.
    display.manager->window(xlogo->id)->pendingDamage.add(XRect{0, 0, 10, 10});
    emit display.manager->damaged(xlogo->id);
    display.host.reset();
    display.host = std::make_unique<X11WindowHost>(*display.manager, *display.connection);
    display.host->setUsesSharedMemory(false);
    int rounds = 0;
    QObject::connect(display.host.get(), &X11WindowHost::roundShown, [&rounds] { ++rounds; });
    for (const auto& window : {xterm, xlogo}) {
        EXPECT_TRUE(waitUntil([&] { return surfaceMatchesServer(display, *window); }));
        EXPECT_FALSE(display.host->lastRoundWasShared(window->id));
    }
    EXPECT_GE(rounds, 2);
    EXPECT_EQ(display.host->surface(xlogo->id)->makeImage(), sharedLogo);
}

TEST(X11WindowHostXvfb, ClosingTheHostWindowClosesTheClient)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    // xlogo takes part in WM_DELETE_WINDOW; our own client does not and is killed.
    QProcess* xlogo = display.startClient(QStringLiteral("xlogo"), {});
    const auto logo = display.waitForWindow(QStringLiteral("XLogo"));
    ASSERT_TRUE(logo);
    EXPECT_TRUE(logo->properties.supportsDelete);
    X11HostWindow* host = display.host->hostWindow(logo->id);
    host->close();
    EXPECT_TRUE(host->isVisible());  // until the client answers
    EXPECT_TRUE(waitUntil([&] { return xlogo->state() == QProcess::NotRunning; }));
    EXPECT_TRUE(waitUntil([&] { return !display.manager->window(logo->id); }));
    EXPECT_FALSE(display.host->hostWindow(logo->id));

    auto client = display.connectClient();
    const uint32_t own = createWindow(*client, 0, 0, 120, 80);
    client->mapWindow(own);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(own) != nullptr; }));
    display.host->hostWindow(own)->close();
    EXPECT_TRUE(waitUntil([&] { return client->isClosed(); }));
    EXPECT_TRUE(waitUntil([&] { return display.host->hostWindow(own) == nullptr; }));
}

TEST(X11WindowHostXvfb, PlacesNewWindowsAndFollowsTheirSize)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    auto client = display.connectClient();
    const uint32_t first = createWindow(*client, 0, 0, 300, 200);
    client->mapWindow(first);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(first) != nullptr; }));
    const uint32_t second = createWindow(*client, 0, 0, 300, 200);
    client->mapWindow(second);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(second) != nullptr; }));

    // The first is centred on the screen's visible area (raised by 8 % of its
    // height), the next one cascaded 26 points right and down.
    const QRect available = X11WindowHost::currentScreens().first().availableGeometry.toRect();
    const QRect a = display.host->hostWindow(first)->geometry();
    const QRect b = display.host->hostWindow(second)->geometry();
    EXPECT_EQ(a.size(), QSize(300, 200));
    EXPECT_NEAR(a.center().x(), available.center().x(), 1);
    EXPECT_NEAR(a.center().y(), available.center().y() - available.height() * 0.08, 1);
    EXPECT_EQ(b.topLeft(), a.topLeft() + QPoint(26, 26));

    // A dialog opens centred 20 points above its parent's centre and leaves the
    // cascade where it was.
    const uint32_t dialog = createWindow(*client, 0, 0, 100, 60);
    ByteWriter parent;
    parent.u32(first);
    client->changeProperty(dialog, 68, 33, 32, parent.bytes);  // WM_TRANSIENT_FOR, WINDOW
    client->mapWindow(dialog);
    const uint32_t third = createWindow(*client, 0, 0, 300, 200);
    client->mapWindow(third);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil(
        [&] { return display.host->hostWindow(dialog) != nullptr && display.host->hostWindow(third) != nullptr; }));
    const QRect d = display.host->hostWindow(dialog)->geometry();
    EXPECT_NEAR(d.center().x(), a.center().x(), 1);
    EXPECT_NEAR(d.center().y(), a.center().y() - 20, 1);
    EXPECT_EQ(display.host->hostWindow(third)->geometry().topLeft(), b.topLeft() + QPoint(26, 26));

    // The window manager's marks on a managed window.
    QProcess xprop;
    xprop.setProcessEnvironment(display.environment());
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), hexID(first), QStringLiteral("WM_STATE"),
                                          QStringLiteral("_NET_FRAME_EXTENTS")});
    ASSERT_TRUE(xprop.waitForFinished(10000));
    const QString marks = QString::fromUtf8(xprop.readAllStandardOutput());
    EXPECT_TRUE(marks.contains(QStringLiteral("window state: Normal"))) << marks.toStdString();
    EXPECT_TRUE(marks.contains(QStringLiteral("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"))) << marks.toStdString();

    // Unmapped, its host hides; mapped again, the same host opens where it was.
    X11HostWindow* before = display.host->hostWindow(second);
    XRequest unmap(10, 0);  // UnmapWindow
    unmap.w.u32(second);
    client->send(unmap);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(second) == nullptr; }));
    client->mapWindow(second);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(second) != nullptr; }));
    EXPECT_EQ(display.host->hostWindow(second), before);
    EXPECT_EQ(display.host->hostWindow(second)->geometry().topLeft(), b.topLeft());

    // A resize by the client reaches the surface, whose pixels follow.
    XRequest configure(12, 0);  // ConfigureWindow: width, height
    configure.w.u32(second);
    configure.w.u16(0x4 | 0x8);
    configure.w.zeros(2);
    configure.w.u32(420);
    configure.w.u32(160);
    client->send(configure);
    waitTask(client->sync());
    EXPECT_TRUE(waitUntil([&] {
        const X11SurfaceView* surface = display.host->surface(second);
        return surface && surface->pixelWidth() == 420 && surface->pixelHeight() == 160
               && display.host->hostWindow(second)->size() == QSize(420, 160);
    }));
    const auto record = display.manager->window(second);
    ASSERT_TRUE(record);
    EXPECT_TRUE(waitUntil([&] { return surfaceMatchesServer(display, *record); }));
    EXPECT_EQ(display.host->surface(second)->makeImage().pixel(400, 150), 0xFF336699u);
}

TEST(X11WindowHostXvfb, TheXPointersCursorShowsOverEverySurface)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    display.startClient(QStringLiteral("xterm"), {});
    const auto xterm = display.waitForWindow(QStringLiteral("XTerm"));
    ASSERT_TRUE(xterm);
    // A window of our own whose cursor carries a well-known name.
    auto client = display.connectClient();
    const XExtensions ext = waitTask(XExtensions::negotiate(*client));
    const uint32_t own = createWindow(*client, 0, 0, 200, 120);
    const uint32_t beam = client->createFontCursor(152);
    client->xfixesSetCursorName(ext, beam, QStringLiteral("xterm"));
    client->changeWindowCursor(own, beam);
    client->mapWindow(own);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(own) != nullptr; }));

    int shown = 0;
    QObject::connect(display.host.get(), &X11WindowHost::cursorShown, [&shown] { ++shown; });
    const auto pointAt = [&](uint32_t window) {
        const XGeometry g = display.manager->window(window)->geometry;
        client->xtestFakeInput(ext, 6, 0, g.x + g.width / 2, g.y + g.height / 2);  // motion, as the input layer will
        waitTask(client->sync());
    };
    // Named: the desktop's own shape, over every surface.
    pointAt(own);
    ASSERT_TRUE(waitUntil([&] { return display.host->currentCursor().shape() == Qt::IBeamCursor; }));
    EXPECT_EQ(display.host->surface(xterm->id)->cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(display.host->surface(own)->cursor().shape(), Qt::IBeamCursor);

    // xterm's own cursor has no name on this server: its image is shown.
    const int before = shown;
    pointAt(xterm->id);
    ASSERT_TRUE(waitUntil([&] { return shown > before; }));
    EXPECT_EQ(display.host->currentCursor().shape(), Qt::BitmapCursor);
    EXPECT_FALSE(display.host->currentCursor().pixmap().isNull());
    EXPECT_EQ(display.host->surface(own)->cursor().shape(), Qt::BitmapCursor);
}

TEST(X11WindowHostXvfb, OverrideRedirectWindowsShowAsPanelsOnlyOnTheDesktop)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    auto client = display.connectClient();
    // Menus and tooltips place themselves; one wholly left of the root is not shown.
    const uint32_t outside = createWindow(*client, -500, 10, 400, 50, true);
    const uint32_t reaching = createWindow(*client, -500, 100, 600, 50, true);
    client->mapWindow(outside);
    client->mapWindow(reaching);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] {
        const auto window = display.manager->window(reaching);  // unknown until its CreateNotify arrives
        return window && window->isMapped;
    }));
    // They show only while a window of their own client is the active one.
    settle();
    EXPECT_EQ(display.host->hostWindow(reaching), nullptr);
    const uint32_t own = createWindow(*client, 50, 50, 200, 100);
    client->mapWindow(own);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(own) != nullptr; }));
    display.host->hostWindow(own)->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(reaching) != nullptr; }));
    X11HostWindow* panel = display.host->hostWindow(reaching);
    EXPECT_EQ(panel->kind(), X11HostWindow::Kind::popup);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(display.manager->window(reaching)->isManaged);
    // Kept within the screen of the client's active window.
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(0, 100));
    ASSERT_TRUE(display.manager->window(outside) && display.manager->window(outside)->isMapped);
    EXPECT_EQ(display.host->hostWindow(outside), nullptr);
    // Its pixels are still copied, for snapshots.
    EXPECT_TRUE(waitUntil([&] {
        const X11SurfaceView* surface = display.host->surface(outside);
        return surface && surface->makeImage().pixel(10, 10) == 0xFF336699u;
    }));

    // Another window of the application becomes active: the panel goes.
    QWidget local;
    local.resize(100, 100);
    local.show();
    local.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return local.isActiveWindow(); }));
    EXPECT_TRUE(waitUntil([&] { return display.host->hostWindow(reaching) == nullptr; }));
}

// A widget that counts the clicks it gets.
class ClickCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        QWidget::mousePressEvent(event);
    }
};

TEST(X11WindowHostXvfb, PanelsStayOnTheirClientsScreenAndBelowTheApplicationsWindows)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    ClickCounter local;
    local.setGeometry(300, 260, 200, 150);
    local.show();
    auto client = display.connectClient();
    const uint32_t own = createWindow(*client, 50, 50, 200, 100);
    client->mapWindow(own);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(own) != nullptr; }));
    X11HostWindow* host = display.host->hostWindow(own);
    host->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return host->isActiveWindow(); }));
    // The application's window stacked above the client's host (no window
    // manager raises the active one here).
    local.raise();
    settle();

    // One click on its client, and a panel larger than every screen.
    const uint32_t menu = createWindow(*client, 0, 0, 5000, 4000, true);
    client->mapWindow(menu);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(menu) != nullptr; }));
    X11HostWindow* panel = display.host->hostWindow(menu);
    const QRect screen = host->screen()->geometry();
    EXPECT_TRUE(screen.contains(panel->geometry())) << panel->geometry().width() << "x" << panel->geometry().height();
    // The application's window above its client's host is cut out of it...
    const QRect localFrame = local.frameGeometry();
    EXPECT_FALSE(panel->mask().isEmpty());
    EXPECT_FALSE(panel->mask().translated(panel->geometry().topLeft()).intersects(localFrame));
    // ...and a click there reaches that window, not the panel.
    settle();
    const QPoint middle = localFrame.center();
    QProcess xdotool;
    xdotool.setProcessEnvironment(DesktopTools::environment());
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y()),
                   QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(xdotool.waitForFinished(10000));
    EXPECT_TRUE(waitUntil([&] { return local.presses > 0; }));

    // A panel that moves or grows itself later stays within the screen too (its
    // client's window active again: the click took the activation away).
    host->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(menu) != nullptr; }));
    XRequest r(12, 0);  // ConfigureWindow: x, y, width, height
    r.w.u32(menu);
    r.w.u16(0x0F);
    r.w.zeros(2);
    for (uint32_t v : {uint32_t(-300), 400u, 3000u, 2500u})
        r.w.u32(v);
    client->send(r);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.manager->window(menu)->geometry.y == 400; }));
    settle();
    ASSERT_NE(display.host->hostWindow(menu), nullptr);
    EXPECT_TRUE(screen.contains(panel->geometry())) << panel->geometry().x() << "," << panel->geometry().y() << " "
                                                    << panel->geometry().width() << "x" << panel->geometry().height();
    EXPECT_FALSE(panel->mask().translated(panel->geometry().topLeft()).intersects(localFrame));
}

TEST(X11WindowHostXvfb, HostsTakeTheirStyleFromTheWindowsProperties)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    auto client = display.connectClient();
    const XAtomTable& atoms = display.manager->atoms();
    const auto longs = [](const QList<uint32_t>& values) {
        ByteWriter w;
        for (uint32_t v : values)
            w.u32(v);
        return w.bytes;
    };
    // Fixed size: minimum and maximum both 300 x 200.
    const uint32_t fixed = createWindow(*client, 0, 0, 300, 200);
    client->changeProperty(fixed, atoms.id(XAtom::wmNormalHints), 41 /* WM_SIZE_HINTS */, 32,
                           longs({0x30, 0, 0, 0, 0, 300, 200, 300, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // No decorations asked through the Motif hints.
    const uint32_t bare = createWindow(*client, 0, 0, 200, 100);
    client->changeProperty(bare, atoms.id(XAtom::motifWMHints), atoms.id(XAtom::motifWMHints), 32,
                           longs({2, 0, 0, 0, 0}));
    // A utility window floats above the others.
    const uint32_t utility = createWindow(*client, 0, 0, 200, 100);
    client->changeProperty(utility, atoms.id(XAtom::netWMWindowType), atoms.id(XAtom::atom), 32,
                           longs({atoms.id(XAtom::netWMWindowTypeUtility)}));
    for (uint32_t window : {fixed, bare, utility})
        client->mapWindow(window);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] {
        return display.host->hostWindow(fixed) && display.host->hostWindow(bare) && display.host->hostWindow(utility);
    }));

    const X11HostWindow* f = display.host->hostWindow(fixed);
    EXPECT_EQ(f->minimumSize(), QSize(300, 200));
    EXPECT_EQ(f->maximumSize(), QSize(300, 200));
    EXPECT_FALSE(f->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(f->windowFlags() & Qt::WindowCloseButtonHint);

    EXPECT_TRUE(display.host->hostWindow(bare)->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(display.host->hostWindow(fixed)->windowFlags() & Qt::FramelessWindowHint);

    const X11HostWindow* u = display.host->hostWindow(utility);
    EXPECT_TRUE(u->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(u->windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST(X11WindowHostXvfb, RoundsOfOneWindowStartAFrameApart)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display.endpoint.display);
    auto client = display.connectClient();
    const uint32_t window = createWindow(*client, 0, 0, 200, 200);
    client->mapWindow(window);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(window) != nullptr; }));

    std::vector<X11Window::Clock::time_point> starts;
    QObject::connect(display.host.get(), &X11WindowHost::roundShown, [&](uint32_t id) {
        if (const auto start = display.host->lastRoundStart(id); id == window && start)
            starts.push_back(*start);
    });
    // A small rectangle drawn every millisecond, from a client of its own.
    std::atomic<bool> stop{false};
    std::thread painter([&] {
        XConnection c(socket, display.endpoint.cookie.bytes());
        const uint32_t gc = c.allocateID();
        XRequest create(55, 0);  // CreateGC with a foreground
        create.w.u32(gc);
        create.w.u32(window);
        create.w.u32(0x4);
        create.w.u32(0xFF0000);
        c.send(create);
        for (int i = 0; !stop; ++i) {
            XRequest fill(70, 0);  // PolyFillRectangle
            fill.w.u32(window);
            fill.w.u32(gc);
            fill.w.i16(int16_t(i % 190));
            fill.w.i16(int16_t(i % 190));
            fill.w.u16(10);
            fill.w.u16(10);
            c.send(fill);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        c.reply(XCore::getInputFocus()).wait();
    });
    waitUntil([&] { return starts.size() >= 12; }, 15000);
    stop = true;
    painter.join();
    ASSERT_GE(starts.size(), 12u);
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], X11WindowHost::frameInterval) << i;
}

TEST(X11WindowHostXvfb, AHighDensityDesktopShowsTwoPixelsAPoint)
{
    HostedDisplay display;
    display.scale = 2;
    ORV_START_HOSTED(display);
    auto client = display.connectClient();
    EXPECT_EQ(client->setup().width, 2 * X11WindowHost::currentScreens().first().geometry.width());
    const uint32_t window = createWindow(*client, 0, 0, 400, 300);
    client->mapWindow(window);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(window) != nullptr; }));
    X11HostWindow* host = display.host->hostWindow(window);
    EXPECT_EQ(host->size(), QSize(200, 150));
    const X11SurfaceView* surface = display.host->surface(window);
    EXPECT_EQ(surface->scale(), 2);
    EXPECT_EQ(QSize(surface->pixelWidth(), surface->pixelHeight()), QSize(400, 300));
    const auto record = display.manager->window(window);
    ASSERT_TRUE(waitUntil([&] { return surfaceMatchesServer(display, *record); }));
    const QImage shot = host->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), QColor(0x33, 0x66, 0x99));
}

TEST(X11WindowHostXvfb, HostsCloseWhenTheXServerGoes)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    display.startClient(QStringLiteral("xlogo"), {});
    const auto logo = display.waitForWindow(QStringLiteral("XLogo"));
    ASSERT_TRUE(logo);
    QPointer<X11HostWindow> host = display.host->hostWindow(logo->id);
    ASSERT_TRUE(host);
    display.server->stop();
    EXPECT_TRUE(waitUntil([&] { return *display.loopEnded; }));
    EXPECT_TRUE(host.isNull());
    EXPECT_EQ(display.host->surface(logo->id), nullptr);
}

TEST(X11WindowHostXvfb, AServerWithoutSharedMemoryIsReadOverTheSocket)
{
    ORV_REQUIRE_HARNESS();
    XvfbServer server({QStringLiteral("-extension"), QStringLiteral("MIT-SHM")});
    ORV_REQUIRE_XVFB(server);
    XConnection connection(server.socketPath(), server.authority().bytes());
    auto manager = waitTask(X11WindowManager::create(connection, X11Desktop{QRectF(0, 0, 1024, 768), 1}));
    EXPECT_EQ(manager->extensions().shm, 0);
    manager->setHostScreens(X11WindowHost::currentScreens());
    auto host = std::make_unique<X11WindowHost>(*manager, connection);
    waitTask(manager->start());
    auto ended = std::make_shared<bool>(false);
    QCoro::Task<void> loop = runUntilEnd(manager.get(), ended);

    XConnection client(server.socketPath(), server.authority().bytes());
    const uint32_t window = createWindow(client, 0, 0, 240, 120);
    client.mapWindow(window);
    waitTask(client.sync());
    EXPECT_TRUE(waitUntil([&] {
        const X11SurfaceView* surface = host->surface(window);
        return surface && surface->lastPaint() != X11SurfaceView::Clock::time_point()
               && surface->makeImage().pixel(200, 100) == 0xFF336699u;
    }));
    EXPECT_FALSE(host->lastRoundWasShared(window));
    EXPECT_GE(host->drawStats().rounds, 1);

    host.reset();
    waitUntil([] { return X11WindowHost::runningCopyTasks() == 0; }, 5000);
    connection.close();
    waitUntil([&] { return *ended; }, 10000);
}
