// The window manager against real Xvfb servers each test starts with its own
// authority, cross-checked with real X clients (xprop, xwininfo, xlogo, xeyes,
// xterm) and with small clients of our own for what those programs never send.

#include "OVX11/WM/X11Icon.h"
#include "OVX11/WM/X11Settings.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"
#include "tests/OVX11WM/ManagedDisplay.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

namespace {

uint32_t createGC(XConnection& c, uint32_t drawable)
{
    const uint32_t gc = c.allocateID();
    XRequest r(55, 0);  // CreateGC with a foreground
    r.w.u32(gc);
    r.w.u32(drawable);
    r.w.u32(0x4);
    r.w.u32(0xFF0000);
    c.send(r);
    return gc;
}

void fillRect(XConnection& c, uint32_t drawable, uint32_t gc, const XRect& rect)
{
    XRequest r(70, 0);  // PolyFillRectangle
    r.w.u32(drawable);
    r.w.u32(gc);
    r.w.i16(int16_t(rect.x));
    r.w.i16(int16_t(rect.y));
    r.w.u16(uint16_t(rect.width));
    r.w.u16(uint16_t(rect.height));
    c.send(r);
}

uint32_t selectionOwner(XConnection& c, uint32_t selection)
{
    XRequest r(23, 0);  // GetSelectionOwner
    r.w.u32(selection);
    return XBytes::u32(c.reply(r.finish()).wait(), 8);
}

TEST(X11WindowManagerXvfb, StartPublishesTheRootProperties)
{
    ManagedDisplay display;
    ORV_START_MANAGED(display);
    const uint32_t helper = display.manager->helperWindow();
    ASSERT_NE(helper, 0u);

    const QString supported = display.xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTED")});
    EXPECT_TRUE(supported.startsWith(QStringLiteral("_NET_SUPPORTED(ATOM) = _NET_SUPPORTED, _NET_SUPPORTING_WM_CHECK, "
                                                    "_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST, _NET_CLOSE_WINDOW")))
        << supported.toStdString();
    EXPECT_TRUE(supported.trimmed().endsWith(QStringLiteral("_NET_WM_WINDOW_TYPE_COMBO, _NET_WM_WINDOW_TYPE_DND")));
    EXPECT_EQ(supported.count(QLatin1Char(',')), 29);
    EXPECT_FALSE(supported.contains(QStringLiteral("TOOLBAR")));

    const QString root = display.xprop({QStringLiteral("-root")});
    const QString check = QStringLiteral("_NET_SUPPORTING_WM_CHECK(WINDOW): window id # ") + hexID(helper);
    EXPECT_TRUE(root.contains(check)) << root.toStdString();
    EXPECT_TRUE(root.contains(QStringLiteral("_NET_NUMBER_OF_DESKTOPS(CARDINAL) = 1\n")));
    EXPECT_TRUE(root.contains(QStringLiteral("_NET_CURRENT_DESKTOP(CARDINAL) = 0\n")));
    EXPECT_TRUE(root.contains(QStringLiteral("_NET_DESKTOP_VIEWPORT(CARDINAL) = 0, 0\n")));
    EXPECT_TRUE(root.contains(QStringLiteral("_NET_DESKTOP_GEOMETRY(CARDINAL) = 1024, 768\n")));
    EXPECT_TRUE(root.contains(QStringLiteral("_NET_WORKAREA(CARDINAL) = 0, 30, 1024, 738\n")));
    EXPECT_TRUE(root.contains(QStringLiteral("_NET_CLIENT_LIST(WINDOW): window id # \n"))
                || root.contains(QStringLiteral("_NET_CLIENT_LIST(WINDOW): window id #\n")))
        << root.toStdString();
    EXPECT_TRUE(root.contains(QStringLiteral("RESOURCE_MANAGER(STRING) = \"Xft.dpi:\\t96\\nXft.antialias:\\t1\\n")))
        << root.toStdString();
    EXPECT_TRUE(root.contains(QStringLiteral("XTerm*faceSize:\\t10\\n\"")));

    // The work area follows the host's visible area, clipped to the desktop.
    display.manager->setHostScreens({X11HostScreen{QRectF(0, 0, 1024, 768), QRectF(100, 0, 924, 700), 1}});
    display.manager->publishWorkarea();
    EXPECT_EQ(display.manager->publishedWorkarea(), (QList<uint32_t>{100, 0, 924, 700}));
    waitTask(display.connection->sync());  // on the server before xprop looks
    EXPECT_TRUE(display.xprop({QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")})
                    .contains(QStringLiteral("_NET_WORKAREA(CARDINAL) = 100, 0, 924, 700")));
    display.manager->setHostScreens({X11HostScreen{QRectF(0, 0, 1024, 768), QRectF(5000, 0, 10, 10), 1}});
    display.manager->publishWorkarea();  // outside the desktop: the whole desktop
    EXPECT_EQ(display.manager->publishedWorkarea(), (QList<uint32_t>{0, 0, 1024, 768}));

    const QString onHelper = display.xprop({QStringLiteral("-id"), hexID(helper)});
    EXPECT_TRUE(onHelper.contains(QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"Orvalis\"")));
    EXPECT_TRUE(onHelper.contains(check)) << onHelper.toStdString();

    // The settings: the helper owns the screen's settings selection and carries them.
    auto reader = connectTo(display.server);
    const XAtomTable& atoms = display.manager->atoms();
    EXPECT_EQ(selectionOwner(*reader, atoms.id(XAtom::xsettingsScreen)), helper);
    const auto blob = waitTask(reader->property(helper, atoms.id(XAtom::xsettingsSettings), false, 4096));
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->type, atoms.id(XAtom::xsettingsSettings));
    EXPECT_EQ(blob->data, X11Settings::desktop(1).encoded(1));
}

TEST(X11WindowManagerXvfb, RefusesToStartBesideAnotherWindowManager)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    // A tiny client of our own that already redirects the root's children.
    auto other = connectTo(server);
    const uint32_t root = other->setup().root;
    other->changeWindowEventMask(root, 0x100000);
    waitTask(other->sync());

    const X11Desktop desktop{QRectF(0, 0, 1024, 768), 1};
    auto first = connectTo(server);
    auto refused = waitTask(X11WindowManager::create(*first, desktop));
    try {
        waitTask(refused->start());
        ADD_FAILURE() << "started beside another window manager";
    } catch (const X11WindowManagerError& error) {
        EXPECT_EQ(error.kind, X11WindowManagerError::Kind::AnotherWindowManager);
        EXPECT_EQ(error.description(), QStringLiteral("Another window manager is already running on the X display"));
    }
    QString failure;
    const QString rootProps = QString::fromUtf8(
        server.runClient(QStringLiteral("xprop"), {QStringLiteral("-root")}, &failure));
    EXPECT_FALSE(rootProps.contains(QStringLiteral("_NET_SUPPORTING_WM_CHECK"))) << rootProps.toStdString();

    // Once the other lets go, a manager starts, even while the failed one's
    // connection is still open; a second manager after it is refused.
    other->changeWindowEventMask(root, 0);
    waitTask(other->sync());
    auto second = connectTo(server);
    auto manager = waitTask(X11WindowManager::create(*second, desktop));
    EXPECT_NO_THROW(waitTask(manager->start()));
    auto third = connectTo(server);
    auto late = waitTask(X11WindowManager::create(*third, desktop));
    EXPECT_THROW(waitTask(late->start()), X11WindowManagerError);
}

TEST(X11WindowManagerXvfb, RefusesToStartBesideAnotherCompositor)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto other = connectTo(server);
    const uint32_t root = other->setup().root;
    const XExtensions ext = waitTask(XExtensions::negotiate(*other));
    other->compositeRedirectSubwindows(ext, root);
    waitTask(other->sync());

    auto connection = connectTo(server);
    auto manager = waitTask(X11WindowManager::create(*connection, X11Desktop{QRectF(0, 0, 1024, 768), 1}));
    try {
        waitTask(manager->start());
        ADD_FAILURE() << "started beside another compositor";
    } catch (const X11WindowManagerError& error) {
        EXPECT_EQ(error.kind, X11WindowManagerError::Kind::AnotherCompositor);
    }
    // The failed attempt let go of the root's children: another client gets them.
    // Requests of two connections are ordered only by a round trip.
    waitTask(connection->sync());
    auto next = connectTo(server);
    auto refused = std::make_shared<std::atomic<bool>>(false);
    next->setAsyncErrorHandler([refused](const XProtocolError&) { *refused = true; });
    next->changeWindowEventMask(root, 0x100000);
    waitTask(next->sync());
    EXPECT_FALSE(*refused);
}

TEST(X11WindowManagerXvfb, AdoptsAndManagesRealClients)
{
    ManagedDisplay display;
    ORV_REQUIRE_XVFB(display.server);
    // xlogo is on screen before the manager starts, and is adopted.
    std::unique_ptr<QProcess> xlogo(display.server.startClient(QStringLiteral("xlogo"), {}));
    ASSERT_TRUE(waitUntil([&] {
        return display.server.runClient(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QStringLiteral("xlogo")})
            .contains("IsViewable");
    }));
    ASSERT_TRUE(display.start());
    const auto logo = display.managedByClass(QStringLiteral("XLogo"));
    ASSERT_TRUE(logo) << "xlogo was not adopted";
    EXPECT_EQ(logo->properties.title(), QStringLiteral("xlogo"));
    EXPECT_EQ(logo->properties.instanceName, QStringLiteral("xlogo"));
    EXPECT_TRUE(logo->properties.supportsDelete);

    // xeyes and xterm start under the manager and are managed on their map requests.
    std::unique_ptr<QProcess> xeyes(display.server.startClient(QStringLiteral("xeyes"), {}));
    std::unique_ptr<QProcess> xterm(
        display.server.startClient(QStringLiteral("xterm"), {QStringLiteral("-T"), QStringLiteral("Orvalis test"),
                                                             QStringLiteral("-e"), QStringLiteral("sleep 60")}));
    ASSERT_TRUE(waitUntil([&] {
        return display.managedByClass(QStringLiteral("XEyes")) && display.managedByClass(QStringLiteral("XTerm"));
    }));
    const auto term = display.managedByClass(QStringLiteral("XTerm"));
    EXPECT_EQ(term->properties.title(), QStringLiteral("Orvalis test"));
    EXPECT_EQ(term->properties.instanceName, QStringLiteral("xterm"));
    EXPECT_TRUE(term->properties.acceptsInput);
    EXPECT_TRUE(term->properties.supportsDelete);
    EXPECT_TRUE(term->properties.sizeHints.increment.has_value());  // the character cell
    EXPECT_FALSE(term->properties.clientMachine.value_or(QString()).isEmpty());

    const QString state = display.xprop({QStringLiteral("-id"), hexID(term->id), QStringLiteral("WM_STATE")});
    EXPECT_TRUE(state.contains(QStringLiteral("window state: Normal"))) << state.toStdString();
    const QString clients = display.xprop({QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    for (const auto& window : {logo, term, display.managedByClass(QStringLiteral("XEyes"))})
        EXPECT_TRUE(clients.contains(hexID(window->id))) << clients.toStdString();

    // Closing xeyes takes its window out of the table and the client list.
    const uint32_t eyes = display.managedByClass(QStringLiteral("XEyes"))->id;
    xeyes->kill();
    xeyes->waitForFinished(10000);
    ASSERT_TRUE(waitUntil([&] { return !display.manager->windows().contains(eyes); }));
    EXPECT_FALSE(display.manager->stack().contains(eyes));
    // The list is written after the table changes, on the manager's own connection.
    EXPECT_TRUE(waitUntil([&] {
        return !display.xprop({QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")}).contains(hexID(eyes));
    }));

    // A pager's close request reaches xterm as WM_DELETE_WINDOW, and xterm quits.
    auto pager = connectTo(display.server);
    const XAtomTable& atoms = display.manager->atoms();
    pager->sendEvent(pager->setup().root, 0x180000,
                     XCore::clientMessage(term->id, atoms.id(XAtom::netCloseWindow), {0, 2}));
    waitTask(pager->sync());
    ASSERT_TRUE(waitUntil(
        [&] { return xterm->state() == QProcess::NotRunning && !display.manager->windows().contains(term->id); }));
    EXPECT_EQ(xterm->exitStatus(), QProcess::NormalExit);
    xlogo->kill();
    xlogo->waitForFinished(10000);
}

TEST(X11WindowManagerXvfb, ReadsClientPropertiesIconsAndDamage)
{
    ManagedDisplay display;
    ORV_START_MANAGED(display);
    X11WindowManager& manager = *display.manager;
    const XAtomTable& atoms = manager.atoms();
    auto client = connectTo(display.server);
    const uint32_t root = client->setup().root;

    const uint32_t main = createWindow(*client, root, 10, 10, 300, 200);
    const uint32_t dialog = createWindow(*client, root, 40, 40, 100, 80);
    const uint32_t child = createWindow(*client, main, 0, 0, 10, 10);  // not top-level
    auto set = [&](uint32_t window, XAtom property, XAtom type, uint8_t format, const QByteArray& data) {
        client->changeProperty(window, atoms.id(property), atoms.id(type), format, data);
    };
    QList<uint32_t> icon{16, 16};
    icon += QList<uint32_t>(256, 0xFF00FF00);
    icon += QList<uint32_t>{32, 32};
    icon += QList<uint32_t>(1024, 0x800000FF);
    icon += QList<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 1, 2, 3};  // hostile trailing entry
    set(main, XAtom::netWMIcon, XAtom::cardinal, 32, longBytes(icon));
    set(main, XAtom::netWMName, XAtom::utf8String, 8, QByteArray("Main \xc3\xa9"));
    set(main, XAtom::wmClass, XAtom::string, 8, QByteArray("tool\0Tool\0", 10));
    set(main, XAtom::wmProtocols, XAtom::atom, 32, longBytes({atoms.id(XAtom::wmDeleteWindow)}));
    set(main, XAtom::wmHints, XAtom::wmHints, 32, longBytes({1, 0, 0, 0, 0, 0, 0, 0, 0}));
    set(dialog, XAtom::wmTransientFor, XAtom::window, 32, longBytes({main}));
    set(dialog, XAtom::netWMWindowType, XAtom::atom, 32, longBytes({atoms.id(XAtom::netWMWindowTypeDialog)}));
    client->mapWindow(main);
    client->mapWindow(dialog);
    waitTask(client->sync());

    ASSERT_TRUE(waitUntil([&] {
        const auto a = manager.window(main), b = manager.window(dialog);
        return a && b && a->isManaged && a->isMapped && b->isManaged && b->isMapped;
    }));
    EXPECT_FALSE(manager.windows().contains(child));
    const auto w = manager.window(main);
    EXPECT_EQ(w->properties.title(), QStringLiteral("Main \u00e9"));
    EXPECT_EQ(w->properties.className, QStringLiteral("Tool"));
    EXPECT_FALSE(w->properties.acceptsInput);
    EXPECT_TRUE(w->properties.supportsDelete);
    ASSERT_FALSE(w->icon.isNull());
    EXPECT_EQ(w->icon.size(), QSize(32, 32));
    EXPECT_EQ(manager.window(dialog)->properties.transientFor, main);
    EXPECT_EQ(manager.window(dialog)->properties.kind, X11WindowKind::dialog);
    EXPECT_EQ(manager.stack().indexOf(main) < manager.stack().indexOf(dialog), true);
    const QList<X11WindowManager::Snapshot> withPictures = manager.snapshot(true);
    ASSERT_EQ(withPictures.size(), 2);
    EXPECT_EQ(withPictures[0].id, main);
    EXPECT_EQ(withPictures[0].title, QStringLiteral("Main \u00e9"));
    EXPECT_EQ(QImage::fromData(withPictures[0].icon, "PNG").size(), QSize(32, 32));
    EXPECT_TRUE(withPictures[1].icon.isEmpty());  // the dialog has no icon
    for (const auto& s : manager.snapshot(false))
        EXPECT_TRUE(s.icon.isEmpty());

    // Drawing accumulates damage: two far apart stay apart, a bridge merges them.
    // First the copy of the freshly mapped window is taken as the drawing layer
    // does, so the server reports new drawing again.
    ASSERT_TRUE(waitUntil([&] { return !w->pendingDamage.isEmpty(); }));
    w->pendingDamage.take({0, 0, 300, 200});
    display.connection->damageSubtract(manager.extensions(), w->damage);
    waitTask(display.connection->sync());
    int damageReports = 0;
    QObject::connect(&manager, &X11WindowManager::damaged, [&](uint32_t id) { damageReports += id == main; });
    const uint32_t gc = createGC(*client, main);
    fillRect(*client, main, gc, {10, 10, 20, 20});
    fillRect(*client, main, gc, {250, 150, 20, 20});
    waitTask(client->sync());
    auto covers = [&](const XRect& r) {
        for (const XRect& d : w->pendingDamage.rects)
            if (d.x <= r.x && d.y <= r.y && d.x + d.width >= r.x + r.width && d.y + d.height >= r.y + r.height)
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return covers({10, 10, 20, 20}) && covers({250, 150, 20, 20}); }));
    EXPECT_GE(w->pendingDamage.rects.size(), 2);
    EXPECT_GE(damageReports, 2);
    fillRect(*client, main, gc, {10, 10, 260, 160});
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return covers({10, 10, 260, 160}); }));
    EXPECT_EQ(w->pendingDamage.take({0, 0, 300, 200}), (QList<XRect>{{10, 10, 260, 160}}));

    // Changes are re-read; hostile values fall back instead of being trusted.
    set(main, XAtom::netWMName, XAtom::utf8String, 8, QByteArray("Renamed"));
    set(main, XAtom::netWMIcon, XAtom::cardinal, 32, longBytes({65535, 65535, 1}));
    set(main, XAtom::wmNormalHints, XAtom::string, 8, QByteArray(72, '\x7f'));
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return w->properties.title() == QStringLiteral("Renamed") && w->icon.isNull(); }));
    EXPECT_EQ(w->properties.sizeHints, X11SizeHints());

    // A client cannot make the manager read more than the bound: a 3 MiB name is
    // read as its first 1 MiB.
    waitTask(XExtensions::negotiate(*client));  // large requests
    set(main, XAtom::wmName, XAtom::string, 8, QByteArray(3 << 20, 'n'));
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return w->properties.legacyName.has_value(); }));
    EXPECT_EQ(w->properties.legacyName->size(), X11WindowManager::propertyMaxBytes);
    EXPECT_TRUE(manager.lastServerTime().has_value());
    EXPECT_NE(manager.estimatedServerTime(), 0u);

    // Destroying a window forgets it; the other stays.
    XRequest destroy(4, 0);  // DestroyWindow
    destroy.w.u32(dialog);
    client->send(destroy);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return !manager.windows().contains(dialog); }));
    EXPECT_TRUE(manager.windows().contains(main));

    // A client that cannot be asked to close is disconnected when closing is asked.
    set(main, XAtom::wmProtocols, XAtom::atom, 32, QByteArray());
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return !w->properties.supportsDelete; }));
    auto pager = connectTo(display.server);
    pager->sendEvent(root, 0x180000, XCore::clientMessage(main, atoms.id(XAtom::netCloseWindow), {0, 2}));
    waitTask(pager->sync());
    ASSERT_TRUE(waitUntil([&] { return !manager.windows().contains(main); }));
    EXPECT_THROW(waitTask(client->sync()), XConnectionError);
}

// Dispatch rules fed events by hand, with the event loop not running, so nothing
// the server reports interferes.
TEST(X11WindowManagerXvfb, DispatchRules)
{
    ManagedDisplay display;
    ORV_REQUIRE_XVFB(display.server);
    ASSERT_TRUE(display.start(false));
    X11WindowManager& manager = *display.manager;
    const XSetup& setup = display.connection->setup();
    using namespace XEvents;

    // Our own ids and windows that are not children of the root are not tracked.
    waitTask(manager.handle(CreateNotify{setup.resourceIDBase | 0x77, setup.root, {}, false}));
    waitTask(manager.handle(CreateNotify{0x5000001, 0x5000000, {}, false}));
    EXPECT_TRUE(manager.windows().isEmpty());

    // A second track of one id keeps the first record and one stack entry.
    const auto first = manager.track(0x5000002, XGeometry{1, 2, 3, 4, 0}, false);
    const auto again = manager.track(0x5000002, XGeometry{9, 9, 9, 9, 0}, true);
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->geometry, (XGeometry{1, 2, 3, 4, 0}));
    EXPECT_EQ(manager.stack().count(0x5000002), 1);
    manager.forget(0x5000002);
    EXPECT_TRUE(manager.stack().isEmpty());

    // Server time: nothing before a timestamp is seen, time 0 changes nothing.
    EXPECT_EQ(manager.estimatedServerTime(), 0u);
    waitTask(manager.handle(PropertyNotify{setup.root, 1, 0, false}));
    EXPECT_FALSE(manager.lastServerTime().has_value());
    waitTask(manager.handle(PropertyNotify{setup.root, 1, 5000, false}));
    waitTask(manager.handle(PropertyNotify{setup.root, 1, 0, false}));
    EXPECT_EQ(manager.lastServerTime(), 5000u);
    EXPECT_GE(manager.estimatedServerTime(), 5000u);

    // A map request of a window never tracked is granted plainly: mapped, but not
    // managed and without WM_STATE.
    auto client = connectTo(display.server);
    const uint32_t stranger = createWindow(*client, setup.root, 0, 0, 20, 20);
    waitTask(client->sync());
    waitTask(manager.handle(MapRequest{stranger, setup.root}));
    waitTask(display.connection->sync());
    EXPECT_TRUE(waitTask(client->windowAttributes(stranger)).isViewable);
    EXPECT_FALSE(manager.windows().contains(stranger));
    EXPECT_FALSE(waitTask(client->property(stranger, manager.atoms().id(XAtom::wmState), false, 64)).has_value());
}

TEST(X11WindowManagerXvfb, TearsDownOnceWhenTheServerGoes)
{
    ManagedDisplay display;
    ORV_START_MANAGED(display);
    auto client = connectTo(display.server);
    const uint32_t id = createWindow(*client, client->setup().root, 0, 0, 50, 50);
    client->mapWindow(id);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return display.manager->window(id) && display.manager->window(id)->isMapped; }));
    const int before = display.changes;
    display.server.kill();
    ASSERT_TRUE(waitUntil([&] { return *display.loopEnded; }));
    EXPECT_EQ(display.changes, before + 1);
    EXPECT_TRUE(display.manager->windows().isEmpty());
    EXPECT_TRUE(display.manager->stack().isEmpty());
}

// ---------------------------------------------------------------- hostile clients

// What a hostile client does to the manager all at once: moves one window
// without pause, creates, maps and destroys windows in a storm, and rotates a
// 200 KiB title. Each round ends with a round trip, so the client's own output
// stays bounded.
// Floods in rounds until `stop` is set, counting the rounds the server has
// answered in `rounds`.
void flood(XConnection& c, uint32_t target, uint32_t nameAtom, uint32_t stringAtom, const std::atomic<bool>& stop,
           std::atomic<int>& rounds)
{
    const uint32_t root = c.setup().root;
    QByteArray title(200 << 10, 't');
    for (int round = 0; !stop.load(); ++round) {
        for (int i = 0; i < 2000; ++i)
            c.configureWindow(target, XConfigureMask{XConfigureMask::x | XConfigureMask::y}, {i % 400, round % 300});
        for (int i = 0; i < 200; ++i) {
            const uint32_t w = createWindow(c, root, i % 100, 0, 40, 40);
            c.mapWindow(w);
            destroyWindow(c, w);
        }
        title[0] = char('a' + round % 26);
        c.changeProperty(target, nameAtom, stringAtom, 8, title);
        c.reply(XCore::getInputFocus()).wait();
        rounds.store(round + 1);
    }
}

TEST(X11WindowManagerXvfb, AFloodingClientNeitherFreezesTheApplicationNorTakesItsMemory)
{
    ManagedDisplay display;
    ORV_START_MANAGED(display);
    X11WindowManager& manager = *display.manager;
    const XAtomTable& atoms = manager.atoms();
    auto client = connectTo(display.server);
    const uint32_t root = client->setup().root;
    const uint32_t target = createWindow(*client, root, 0, 0, 200, 100);
    client->mapWindow(target);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return manager.window(target) && manager.window(target)->isMapped; }));

    const double before = residentMiB();
    TurnWatch watch(display.connection->events());
    auto flooder = connectTo(display.server);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    const auto began = std::chrono::steady_clock::now();
    std::thread thread(
        [&] { flood(*flooder, target, atoms.id(XAtom::wmName), atoms.id(XAtom::string), stop, rounds); });
    // Another client's window is taken over while the flood goes on: the flood
    // lasts until it is, and six seconds at least, long enough for a frozen
    // application to show.
    EXPECT_TRUE(waitUntil([&] { return rounds.load() >= 1; }, 120000)) << "the flood never got under way";
    const auto asked = std::chrono::steady_clock::now();
    const uint32_t other = createWindow(*client, root, 0, 0, 50, 50);
    client->mapWindow(other);
    waitTask(client->sync());
    EXPECT_TRUE(waitUntil([&] { return manager.window(other) && manager.window(other)->isMapped; }, 120000));
    const auto taken = std::chrono::steady_clock::now() - asked;
    const int roundsBeforeTaken = rounds.load();
    waitUntil([&] { return std::chrono::steady_clock::now() - began >= std::chrono::seconds(6); }, 10000);
    stop = true;
    thread.join();
    const std::chrono::milliseconds gapDuringFlood = watch.worstGap();

    // The storm's windows are all forgotten soon after, none left behind.
    EXPECT_TRUE(waitUntil([&] { return manager.windows().size() == 2; })) << manager.windows().size();
    EXPECT_TRUE(manager.window(target));
    EXPECT_TRUE(manager.window(other));

    // Loose enough for a sanitiser build on a loaded machine, whose allocator
    // alone keeps up to 256 MiB of freed memory aside: the queue shows what the
    // flood holds. Without hand-backs and coalescing the gap is the whole flood
    // and more, and the queue grows as long as it lasts.
    EXPECT_LT(gapDuringFlood, std::chrono::milliseconds(2000));
    EXPECT_LT(watch.mostQueued, 5000u);
    EXPECT_LT(watch.peakMiB - before, 1024) << before << " MiB before, " << watch.peakMiB << " MiB at the peak";
    std::cout << "flood: worst gap " << gapDuringFlood.count() << " ms, at most " << watch.mostQueued
              << " events queued, memory " << before << " -> " << watch.peakMiB
              << " MiB, another client's window taken over after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(taken).count() << " ms and " << roundsBeforeTaken
              << " rounds of the flood\n";
}

TEST(X11WindowManagerXvfb, EventsLostToAFullQueueAreReadFromTheServerInstead)
{
    ManagedDisplay display;
    ORV_REQUIRE_XVFB(display.server);
    ASSERT_TRUE(display.start(false));
    X11WindowManager& manager = *display.manager;
    auto client = connectTo(display.server);
    const uint32_t root = client->setup().root;

    // A record of a window that is gone, its DestroyNotify lost.
    const uint32_t gone = client->allocateID();
    manager.track(gone, XGeometry{0, 0, 30, 30, 0}, false);

    // The queue is full of events nobody needs when these happen.
    const std::shared_ptr<XEventStream> stream = display.connection->events();
    QByteArray keyPress(32, '\0');
    keyPress[0] = 2;
    for (std::size_t i = 0; i < XEventStream::maxQueued; ++i)
        stream->push(keyPress);
    const uint32_t fresh = createWindow(*client, root, 0, 0, 40, 40);
    XRequest popup(1, 0);  // CreateWindow with override-redirect
    const uint32_t menu = client->allocateID();
    popup.w.u32(menu);
    popup.w.u32(root);
    popup.w.zeros(4);
    popup.w.u16(60);
    popup.w.u16(20);
    popup.w.u16(0);
    popup.w.u16(1);
    popup.w.u32(0);
    popup.w.u32(0x200);
    popup.w.u32(1);
    client->send(popup);
    client->mapWindow(menu);
    waitTask(client->sync());
    waitTask(display.connection->sync());  // their events have reached the full queue
    EXPECT_EQ(stream->queuedCount(), XEventStream::maxQueued);

    display.loop.emplace(runUntilEnd(display.manager.get(), display.loopEnded));
    ASSERT_TRUE(waitUntil(
        [&] {
            return !manager.windows().contains(gone) && manager.window(fresh) && manager.window(menu)
                   && manager.window(menu)->isMapped;
        },
        30000));
    EXPECT_FALSE(manager.window(fresh)->isMapped);
    EXPECT_TRUE(manager.window(menu)->overrideRedirect);
}

TEST(X11WindowManagerXvfb, AcceptsAnIconOfTheLargestSize)
{
    ManagedDisplay display;
    ORV_START_MANAGED(display);
    X11WindowManager& manager = *display.manager;
    const XAtomTable& atoms = manager.atoms();
    auto client = connectTo(display.server);
    waitTask(XExtensions::negotiate(*client));  // large requests
    const uint32_t window = createWindow(*client, client->setup().root, 0, 0, 100, 100);
    QList<uint32_t> icon{1024, 1024};
    icon += QList<uint32_t>(1024 * 1024, 0xFF336699);
    client->changeProperty(window, atoms.id(XAtom::netWMIcon), atoms.id(XAtom::cardinal), 32, longBytes(icon));
    client->mapWindow(window);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return manager.window(window) && manager.window(window)->isMapped; }));
    ASSERT_TRUE(waitUntil([&] { return !manager.window(window)->icon.isNull(); }));
    EXPECT_EQ(manager.window(window)->icon.size(), QSize(1024, 1024));
}

}  // namespace
