// Geometry, stacking and focus kept in step between host windows on the harness's
// display and X windows of a private server: xev's own event log, the server's
// stacking order and root properties, and a small client of our own that asks to
// be moved and resized.

#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Host/X11InputRouter.h"
#include "OVX11/WM/X11HostFrames.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "tests/OVX11Host/HostedDisplay.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

struct Configure {
    bool synthetic = false;
    QRect geometry;
};

// xev's log, read as it grows.
struct XevLog {
    QProcess* process = nullptr;
    QString text;

    void read() { text += QString::fromUtf8(process->readAllStandardOutput()); }

    QList<Configure> configures()
    {
        read();
        static const QRegularExpression pattern(QStringLiteral(
            R"(ConfigureNotify event, serial \d+, synthetic (YES|NO), window 0x[0-9a-f]+,\s+event 0x[0-9a-f]+, )"
            R"(window 0x[0-9a-f]+, \((-?\d+),(-?\d+)\), width (\d+), height (\d+))"));
        QList<Configure> out;
        for (auto it = pattern.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            out.append(
                Configure{m.captured(1) == QLatin1String("YES"), QRect(m.captured(2).toInt(), m.captured(3).toInt(),
                                                                       m.captured(4).toInt(), m.captured(5).toInt())});
        }
        return out;
    }

    int count(const QString& what)
    {
        read();
        return int(text.count(what));
    }
};

// Starts xev on the private display, its output unbuffered, and waits for its host.
std::pair<XevLog, std::shared_ptr<X11Window>> startXev(HostedDisplay& display)
{
    XevLog log;
    log.process = display.startClient(QStringLiteral("stdbuf"),
                                      {QStringLiteral("-oL"), QStringLiteral("xev"), QStringLiteral("-geometry"),
                                       QStringLiteral("220x140"), QStringLiteral("-event"), QStringLiteral("structure"),
                                       QStringLiteral("-event"), QStringLiteral("focus")});
    std::shared_ptr<X11Window> window;
    waitUntil(
        [&] {
            for (const auto& w : display.manager->windows())
                if (w->isManaged && w->isMapped && display.host->hostWindow(w->id))
                    window = w;
            return window != nullptr;
        },
        20000);
    return {log, window};
}

// Lets Qt write what it queued to the host display: processing events alone
// never gives it the idle moment it waits for.
void settle()
{
    QEventLoop idle;
    QTimer::singleShot(20, &idle, &QEventLoop::quit);
    idle.exec();
}

// The user's click in a widget, as Qt delivers it.
void clickIn(QWidget* widget)
{
    const QPointF local(5, 5);
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

QString rootProperty(const HostedDisplay& display, const QString& name)
{
    QProcess xprop;
    xprop.setProcessEnvironment(display.environment());
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), name});
    if (!xprop.waitForFinished(10000))
        return {};
    return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
}

QString activeWindowText(uint32_t id)
{
    return QStringLiteral("_NET_ACTIVE_WINDOW(WINDOW): window id # ") + hexID(id);
}

void configure(XConnection& client, uint32_t window, uint16_t mask, const QList<uint32_t>& values)
{
    XRequest r(12, 0);  // ConfigureWindow
    r.w.u32(window);
    r.w.u16(mask);
    r.w.zeros(2);
    for (uint32_t v : values)
        r.w.u32(v);
    client.send(r);
    waitTask(client.sync());
}

// The next ConfigureNotify the client's own connection received.
std::optional<Configure> nextConfigure(XConnection& client, int timeoutMs = 10000)
{
    std::optional<Configure> found;
    const auto stream = client.events();
    waitUntil(
        [&] {
            while (std::optional<QByteArray> packet = stream->waitNext(std::chrono::milliseconds(0))) {
                if ((uint8_t(packet->at(0)) & 0x7F) != 22)
                    continue;
                found = Configure{(uint8_t(packet->at(0)) & 0x80) != 0,
                                  QRect(XBytes::i16(*packet, 16), XBytes::i16(*packet, 18), XBytes::u16(*packet, 20),
                                        XBytes::u16(*packet, 22))};
                return true;
            }
            return false;
        },
        timeoutMs);
    return found;
}

}  // namespace

TEST(X11WindowGeometryXvfb, MovingAndResizingAHostReachesTheClient)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    auto started = startXev(display);
    XevLog& xev = started.first;
    const std::shared_ptr<X11Window> window = started.second;
    ASSERT_TRUE(window);
    X11HostWindow* host = display.host->hostWindow(window->id);
    ASSERT_TRUE(host);

    // At one X pixel a point, with the root on the primary screen, the host's
    // content rectangle on the host display is the X geometry.
    const QPoint start = host->geometry().topLeft();
    const QPoint path[] = {start + QPoint(10, 5), start + QPoint(20, 10), start + QPoint(37, 23)};
    for (const QPoint& p : path) {
        host->move(p);
        settle();
    }
    host->resize(260, 170);
    const QRect wanted(path[2], QSize(260, 170));
    ASSERT_TRUE(waitUntil([&] {
        const auto all = xev.configures();
        return !all.isEmpty() && all.last().geometry == wanted;
    })) << xev.text.toStdString();
    EXPECT_EQ(display.manager->window(window->id)->geometry, (XGeometry{wanted.x(), wanted.y(), 260, 170, 0}));

    // Each position of the drag reached X once, and the server's answers did not
    // move the host again.
    for (const QPoint& p : path) {
        int seen = 0;
        for (const Configure& c : xev.configures())
            seen += !c.synthetic && c.geometry.topLeft() == p ? 1 : 0;
        EXPECT_LE(seen, 2) << p.x() << "," << p.y();  // the move, then the resize at the last one
        EXPECT_GE(seen, 1) << p.x() << "," << p.y();
    }
    settle();
    EXPECT_EQ(host->geometry(), wanted);
}

TEST(X11WindowGeometryXvfb, AClientThatMovesOrResizesItselfMovesItsHost)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    auto client = display.connectClient();
    const uint32_t own = createWindow(*client, 0, 0, 300, 200);
    client->changeWindowEventMask(own, 0x20000);  // StructureNotify
    client->mapWindow(own);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(own) != nullptr; }));
    X11HostWindow* host = display.host->hostWindow(own);
    const auto record = display.manager->window(own);
    ASSERT_TRUE(waitUntil([&] { return record->geometry.x != 0 || record->geometry.y != 0; }));
    const XGeometry placed = record->geometry;
    while (nextConfigure(*client, 200)) {}

    // Asking for what it has already: a synthetic ConfigureNotify answers, with
    // the geometry it keeps.
    configure(*client, own, 0x0F,
              {uint32_t(placed.x), uint32_t(placed.y), uint32_t(placed.width), uint32_t(placed.height)});
    std::optional<Configure> answer = nextConfigure(*client);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->synthetic);
    EXPECT_EQ(answer->geometry, QRect(placed.x, placed.y, placed.width, placed.height));

    // A new size alone keeps the host's top-left corner; X gets the same.
    const QPoint corner = host->geometry().topLeft();
    configure(*client, own, 0x0C, {420, 160});
    ASSERT_TRUE(waitUntil([&] { return host->size() == QSize(420, 160); }));
    EXPECT_EQ(host->geometry().topLeft(), corner);
    answer = nextConfigure(*client);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->synthetic);
    EXPECT_EQ(answer->geometry, QRect(corner, QSize(420, 160)));

    // A move goes to the host as asked.
    configure(*client, own, 0x03, {50, 60});
    ASSERT_TRUE(waitUntil([&] { return host->geometry() == QRect(50, 60, 420, 160); }));
    answer = nextConfigure(*client);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->geometry, QRect(50, 60, 420, 160));

    // A size beyond the host's limits is cut to them, on both sides.
    host->setMaximumSize(500, 300);
    configure(*client, own, 0x0C, {900, 700});
    ASSERT_TRUE(waitUntil([&] { return record->geometry.width == 500 && record->geometry.height == 300; }));
    EXPECT_EQ(host->geometry(), QRect(50, 60, 500, 300));
}

TEST(X11WindowGeometryXvfb, RaisingAndActivatingHostsReachesXStackingAndFocus)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    auto started = startXev(display);
    XevLog& xev = started.first;
    const std::shared_ptr<X11Window> window = started.second;
    ASSERT_TRUE(window);
    auto client = display.connectClient();
    const uint32_t own = createWindow(*client, 0, 0, 300, 200);
    client->mapWindow(own);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(own) != nullptr; }));
    const uint32_t root = client->setup().root;
    const auto above = [&](uint32_t upper, uint32_t lower) {
        const QList<uint32_t> order = waitTask(client->queryTree(root));
        return order.indexOf(upper) > order.indexOf(lower) && order.indexOf(lower) >= 0;
    };
    ASSERT_TRUE(above(own, window->id));

    // Activating xev's host raises xev in X and gives it the input focus.
    X11HostWindow* xevHost = display.host->hostWindow(window->id);
    xevHost->raise();
    xevHost->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return xevHost->isActiveWindow(); }));
    EXPECT_TRUE(waitUntil([&] { return above(window->id, own); }));
    EXPECT_TRUE(waitUntil([&] { return xev.count(QStringLiteral("FocusIn event")) >= 1; })) << xev.text.toStdString();
    EXPECT_EQ(display.manager->focusedWindow(), window->id);
    EXPECT_EQ(rootProperty(display, QStringLiteral("_NET_ACTIVE_WINDOW")), activeWindowText(window->id));

    // Switching to the other host moves both; xev hears it lost the focus.
    X11HostWindow* ownHost = display.host->hostWindow(own);
    ownHost->raise();
    ownHost->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return ownHost->isActiveWindow(); }));
    EXPECT_TRUE(waitUntil([&] { return above(own, window->id); }));
    EXPECT_TRUE(waitUntil([&] { return xev.count(QStringLiteral("FocusOut event")) >= 1; }));
    EXPECT_EQ(display.manager->focusedWindow(), own);
    EXPECT_EQ(rootProperty(display, QStringLiteral("_NET_ACTIVE_WINDOW")), activeWindowText(own));

    // A client asking for xev to be active brings its host forward, now that
    // the user's last input went to an X window.
    clickIn(ownHost->surface());
    client->sendEvent(root, 0x180000,
                      XCore::clientMessage(window->id, display.manager->atoms().id(XAtom::netActiveWindow), {1, 0, 0}));
    waitTask(client->sync());
    EXPECT_TRUE(waitUntil([&] { return xevHost->isActiveWindow(); }));
    EXPECT_TRUE(waitUntil([&] { return display.manager->focusedWindow() == window->id; }));

    // A window of the application that shows no X window takes the focus from X.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }));
    EXPECT_TRUE(waitUntil([&] { return !display.manager->focusedWindow(); }));
    EXPECT_EQ(rootProperty(display, QStringLiteral("_NET_ACTIVE_WINDOW")), activeWindowText(0));
}

TEST(X11WindowGeometryXvfb, TheRootFollowsAHostOntoAnotherScreenAndHostsAreRescuedFromAVanishedOne)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    auto client = display.connectClient();
    const uint32_t first = createWindow(*client, 0, 0, 300, 200);
    const uint32_t second = createWindow(*client, 0, 0, 200, 100);
    client->mapWindow(first);
    client->mapWindow(second);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil(
        [&] { return display.host->hostWindow(first) != nullptr && display.host->hostWindow(second) != nullptr; }));
    X11HostWindow* moving = display.host->hostWindow(first);
    X11HostWindow* staying = display.host->hostWindow(second);

    // A second screen to the right of the primary one, as the desktop would report it.
    const X11HostScreen primary = X11WindowHost::currentScreens().first();
    const QRectF right(primary.geometry.right(), 0, 800, 600);
    display.manager->setHostScreens({primary, X11HostScreen{right, right, 1}});
    const X11ScreenSpace space = X11ScreenSpace::forScreens({primary});
    // Every window's X geometry is where its host is, both as we keep it and as
    // the server has it.
    const auto inStep = [&](uint32_t id) {
        const QRectF global = space.toGlobal(QRectF(display.host->hostWindow(id)->geometry()));
        const XGeometry wanted = display.manager->desktop().geometry(global);
        return display.manager->window(id)->geometry == wanted && waitTask(client->geometry(id)).geometry == wanted;
    };

    // Dragged half onto the other screen: nothing moves the root until the host
    // becomes active.
    const QRect stayingAt = staying->geometry();
    moving->move(int(primary.geometry.width()) - 100, 80);
    settle();
    ASSERT_TRUE(waitUntil([&] { return inStep(first); }));
    EXPECT_FALSE(display.manager->rootHasMoved());
    moving->raise();
    moving->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return display.manager->rootHasMoved(); }));
    const XGeometry g = display.manager->window(first)->geometry;
    EXPECT_GE(g.x, 0);
    EXPECT_LE(g.x + g.width, display.manager->desktop().pixelWidth());
    EXPECT_EQ(staying->geometry(), stayingAt);
    EXPECT_TRUE(waitUntil([&] { return inStep(first) && inStep(second); }));

    // The pointer beyond the root's edge over a host brings the root under it;
    // inside the root nothing moves. The pointer is on a screen: the row of the
    // primary screen's middle.
    const X11Desktop placed = display.manager->desktop();
    const int row = int(placed.frame.bottom() - space.toGlobal(primary.geometry).center().y());
    auto record = display.manager->window(second);
    EXPECT_FALSE(display.manager->bringRoot(QPoint(10, row), *record));
    EXPECT_TRUE(display.manager->bringRoot(QPoint(-40, row), *record));
    EXPECT_LT(display.manager->desktop().frame.left(), placed.frame.left());
    EXPECT_TRUE(waitUntil([&] { return inStep(first) && inStep(second); }));

    // The second screen goes: the host that was wholly on it comes to the middle
    // of the primary screen's visible area, and X hears where.
    moving->move(int(primary.geometry.width()) + 50, 80);
    settle();
    display.manager->setHostScreens({primary});
    display.manager->screensChanged();
    const QRect available = primary.availableGeometry.toRect();
    EXPECT_NEAR(moving->geometry().center().x(), available.center().x(), 1);
    EXPECT_NEAR(moving->geometry().center().y(), available.center().y(), 1);
    EXPECT_EQ(staying->geometry(), stayingAt);
    EXPECT_TRUE(waitUntil([&] { return inStep(first) && inStep(second); }));
}

TEST(X11WindowGeometryXvfb, AWindowThatTakesTheFocusItselfIsAskedToInstead)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    auto client = display.connectClient();
    const XAtomTable& atoms = display.manager->atoms();
    const uint32_t own = createWindow(*client, 0, 0, 200, 120);
    ByteWriter protocols;
    protocols.u32(atoms.id(XAtom::wmTakeFocus));
    client->changeProperty(own, atoms.id(XAtom::wmProtocols), 4, 32, protocols.bytes);  // ATOM
    ByteWriter hints;  // WM_HINTS: input hint present and false
    hints.u32(1);
    hints.u32(0);
    hints.zeros(28);
    client->changeProperty(own, 35, 35, 32, hints.bytes);  // WM_HINTS, WM_HINTS
    client->mapWindow(own);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(own) != nullptr; }));
    ASSERT_TRUE(display.manager->window(own)->properties.supportsTakeFocus);
    ASSERT_FALSE(display.manager->window(own)->properties.acceptsInput);

    X11HostWindow* host = display.host->hostWindow(own);
    host->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return host->isActiveWindow(); }));
    bool asked = false;
    const auto stream = client->events();
    EXPECT_TRUE(waitUntil([&] {
        while (std::optional<QByteArray> packet = stream->waitNext(std::chrono::milliseconds(0)))
            asked = asked
                    || ((uint8_t(packet->at(0)) & 0x7F) == 33 && XBytes::u32(*packet, 4) == own
                        && XBytes::u32(*packet, 8) == atoms.id(XAtom::wmProtocols)
                        && XBytes::u32(*packet, 12) == atoms.id(XAtom::wmTakeFocus));
        return asked;
    }));
    EXPECT_EQ(display.manager->focusedWindow(), own);
    EXPECT_EQ(rootProperty(display, QStringLiteral("_NET_ACTIVE_WINDOW")), activeWindowText(own));
}

TEST(X11WindowGeometryXvfb, XWindowsNeverTakeTheKeyboardFromALocalWindow)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    // The user types into a window of the application that shows no X window.
    QWidget local;
    local.resize(200, 100);
    local.show();
    local.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return local.isActiveWindow(); }));
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&local, &key);

    // A new X window shows without the focus, and so does one that asks for it.
    auto client = display.connectClient();
    const uint32_t first = createWindow(*client, 0, 0, 200, 100);
    client->mapWindow(first);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(first) != nullptr; }));
    X11HostWindow* host = display.host->hostWindow(first);
    EXPECT_TRUE(host->testAttribute(Qt::WA_ShowWithoutActivating));
    const uint32_t root = client->setup().root;
    const uint32_t activeAtom = display.manager->atoms().id(XAtom::netActiveWindow);
    client->sendEvent(root, 0x180000, XCore::clientMessage(first, activeAtom, {1, 0, 0}));
    waitTask(client->sync());
    settle();
    EXPECT_FALSE(waitUntil([&] { return !local.isActiveWindow() || host->isActiveWindow(); }, 1500));
    EXPECT_FALSE(display.manager->focusedWindow());

    // Once the user's last input went to an X window, a request is granted.
    clickIn(host->surface());
    client->sendEvent(root, 0x180000, XCore::clientMessage(first, activeAtom, {1, 0, 0}));
    waitTask(client->sync());
    EXPECT_TRUE(waitUntil([&] { return host->isActiveWindow(); }));
    EXPECT_TRUE(waitUntil([&] { return display.manager->focusedWindow() == first; }));

    // Input elsewhere takes the right away again: a second new window stays behind.
    local.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return local.isActiveWindow(); }));
    QCoreApplication::sendEvent(&local, &key);
    const uint32_t second = createWindow(*client, 30, 30, 200, 100);
    client->mapWindow(second);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(second) != nullptr; }));
    settle();
    EXPECT_TRUE(local.isActiveWindow());
}

TEST(X11WindowGeometryXvfb, ThePointerBeyondTheRootBringsTheRootUnderIt)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    // The keyboard is in a window of the application that shows no X window, so
    // the host never becomes active (which would move the root by itself).
    QWidget local;
    local.resize(100, 100);
    local.show();
    local.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return local.isActiveWindow(); }));
    auto client = display.connectClient();
    const uint32_t id = createWindow(*client, 0, 0, 300, 200);
    client->mapWindow(id);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(id) != nullptr; }));
    X11HostWindow* host = display.host->hostWindow(id);

    // A second screen to the right.
    const X11HostScreen primary = X11WindowHost::currentScreens().first();
    const QRectF right(primary.geometry.right(), 0, 800, 600);
    display.manager->setHostScreens({primary, X11HostScreen{right, right, 1}});

    // A host last heard of below every screen (the desktop brings it back from
    // the task bar through such places): the pointer, always on a screen, is
    // over it somewhere else already, and the root stays.
    host->move(100, int(primary.geometry.height()) + 200);
    settle();
    ASSERT_TRUE(
        waitUntil([&] { return display.manager->window(id)->geometry.y >= display.manager->desktop().pixelHeight(); }));
    display.host->input().movePointer(id, QPoint(10, 10));
    EXPECT_FALSE(display.manager->rootHasMoved());

    // The host half on the second screen, not activated.
    host->move(int(primary.geometry.width()) - 100, 80);
    settle();
    const int rootWidth = display.manager->desktop().pixelWidth();
    ASSERT_TRUE(waitUntil([&] { return display.manager->window(id)->geometry.x + 290 >= rootWidth; }));
    ASSERT_FALSE(display.manager->rootHasMoved());

    // The pointer over the part beyond the root: the root moves, and X gets a
    // position on it, over the same pixel of the window.
    display.host->input().movePointer(id, QPoint(290, 10));
    EXPECT_TRUE(display.manager->rootHasMoved());
    ASSERT_TRUE(display.host->input().pointer());
    const QPoint pointer = *display.host->input().pointer();
    const XGeometry g = display.manager->window(id)->geometry;
    EXPECT_EQ(pointer, QPoint(g.x + 290, g.y + 10));
    EXPECT_TRUE(pointer.x() >= 0 && pointer.x() < rootWidth) << pointer.x();
}

namespace {

TEST(X11WindowGeometryXvfb, AtTwoPixelsAPointOddPixelsStayAndTheLastOnesTakeClicks)
{
    HostedDisplay display;
    display.scale = 2;
    ORV_START_HOSTED(display);
    auto client = display.connectClient();
    const uint32_t id = createWindow(*client, 0, 0, 401, 301);
    client->changeWindowEventMask(id, 0x4);  // ButtonPress
    client->mapWindow(id);
    waitTask(client->sync());
    X11SurfaceView* surface = display.shownSurface(id);
    ASSERT_NE(surface, nullptr);
    const auto placeOnX = [&] {
        const XGeometry g = waitTask(client->geometry(id)).geometry;
        return QRect(g.x, g.y, g.width, g.height);
    };
    // A host is a whole number of points: an odd number of pixels is not one
    // pixel more or less on the X side for it.
    settle();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(placeOnX().size(), QSize(401, 301));
    const QRect asked(301, 201, 351, 251);
    client->configureWindow(id, XConfigureMask{0x0F}, {asked.x(), asked.y(), asked.width(), asked.height()});
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.manager->window(id)->geometry.width != 401; }));
    settle();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(placeOnX(), asked);

    // A click on the window's last column and row, whose pixels the last half
    // point of the host shows, reaches the window there.
    while (client->events()->waitNext(std::chrono::milliseconds(0))) {}
    ASSERT_TRUE(waitUntil([&] { return surface->pixelWidth() == asked.width(); }));
    const QPointF last(surface->width() - 0.25, surface->height() - 0.25);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, last, surface->mapToGlobal(last), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &event);
    }
    std::optional<QPoint> pressedAt;
    waitUntil(
        [&] {
            waitTask(client->sync());
            while (const std::optional<QByteArray> packet = client->events()->waitNext(std::chrono::milliseconds(0)))
                if ((uint8_t(packet->at(0)) & 0x7f) == 4 && XBytes::u32(*packet, 12) == id)
                    pressedAt = QPoint(XBytes::i16(*packet, 24), XBytes::i16(*packet, 26));
            return pressedAt.has_value();
        },
        10000);
    ASSERT_TRUE(pressedAt.has_value()) << "the click was lost";
    EXPECT_EQ(*pressedAt, QPoint(asked.width() - 1, asked.height() - 1));
}

}  // namespace
