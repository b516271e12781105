// Host windows for X windows and size hints of any size a client can ask for:
// no host is larger than the screens' available area, the memory taken stays
// that of a screenful, and X tells a window larger than the screen the size its
// host has, unless the window cannot be that small.

#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "tests/support/ProcessMemory.h"
#include "tests/OVX11Host/HostedDisplay.h"

#include <QFile>

#include <cmath>

#include <gtest/gtest.h>

namespace {

// Without a background: the server then never paints the whole of a window of
// the largest size, which would take it seconds and hundreds of megabytes.
uint32_t createBareWindow(XConnection& c, int w, int h, bool overrideRedirect = false)
{
    const uint32_t id = c.allocateID();
    XRequest r(1, 0);  // CreateWindow, depth CopyFromParent
    r.w.u32(id);
    r.w.u32(c.setup().root);
    r.w.i16(0);
    r.w.i16(0);
    r.w.u16(uint16_t(w));
    r.w.u16(uint16_t(h));
    r.w.u16(0);
    r.w.u16(1);  // InputOutput
    r.w.u32(0);  // CopyFromParent
    r.w.u32(overrideRedirect ? 0x200 : 0);
    if (overrideRedirect)
        r.w.u32(1);
    c.send(r);
    return id;
}

QByteArray sizeHints(int minimum, int base, int minimumHeight = -1)
{
    // flags PMinSize | PBaseSize, four obsolete values, min, max, increment,
    // aspect, base, gravity.
    ByteWriter w;
    w.u32(0x10 | 0x100);
    for (int i = 0; i < 4; ++i)
        w.u32(0);
    w.u32(uint32_t(minimum));
    w.u32(uint32_t(minimumHeight < 0 ? minimum : minimumHeight));
    for (int i = 0; i < 8; ++i)
        w.u32(0);
    w.u32(uint32_t(base));
    w.u32(uint32_t(base));
    w.u32(1);
    return w.bytes;
}

}  // namespace

TEST(X11HostSizes, NoHostIsLargerThanTheAvailableAreaWhateverTheClientAsks)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    const QSize available = X11HostWindow::availableSize();
    ASSERT_FALSE(available.isEmpty());
    const double before = residentMiB();
    auto client = display.connectClient();
    const XAtomTable& atoms = display.manager->atoms();

    // The largest windows the manager lets a client have, managed and
    // override-redirect, and a small window whose minimum and base sizes are far
    // beyond any screen.
    constexpr int largest = 8192;
    const uint32_t huge = createBareWindow(*client, largest, largest);
    const uint32_t popup = createBareWindow(*client, largest, largest, true);
    const uint32_t demanding = createWindow(*client, 0, 0, 300, 200);
    client->changeProperty(demanding, atoms.id(XAtom::wmNormalHints), 41 /* WM_SIZE_HINTS */, 32,
                           sizeHints(100000, 100000));
    const uint32_t wide = createWindow(*client, 0, 0, 300, 200);
    client->changeProperty(wide, atoms.id(XAtom::wmNormalHints), 41 /* WM_SIZE_HINTS */, 32, sizeHints(16000, 0));
    for (uint32_t id : {huge, popup, demanding, wide})
        client->mapWindow(id);
    waitTask(client->sync());

    for (uint32_t id : {huge, demanding, wide}) {
        ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(id) != nullptr; })) << hexID(id).toStdString();
    }
    // The panel shows only while a window of its own client is the active one.
    display.host->hostWindow(demanding)->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(popup) != nullptr; })) << hexID(popup).toStdString();
    waitUntil([] { return false; }, 500);  // the hosts' own resizes reach X meanwhile
    const double peak = residentMiB();
    for (uint32_t id : {huge, popup, demanding, wide}) {
        X11HostWindow* host = display.host->hostWindow(id);
        ASSERT_TRUE(host) << hexID(id).toStdString();
        EXPECT_LE(host->width(), available.width()) << hexID(id).toStdString();
        EXPECT_LE(host->height(), available.height()) << hexID(id).toStdString();
        X11SurfaceView* surface = host->surface();
        EXPECT_LE(surface->pixelWidth(), int(std::ceil(available.width() * display.scale))) << hexID(id).toStdString();
        EXPECT_LE(surface->pixelHeight(), int(std::ceil(available.height() * display.scale)))
            << hexID(id).toStdString();
    }
    // A popup keeps the size its client gave it; a managed window is told the
    // size of its host.
    const XGeometry placed = waitTask(client->geometry(popup)).geometry;
    EXPECT_EQ(placed.width, largest);
    EXPECT_EQ(placed.height, largest);
    const XGeometry managed = waitTask(client->geometry(huge)).geometry;
    const QSize hugeHost = display.host->hostWindow(huge)->size();
    EXPECT_EQ(QSize(managed.width, managed.height), hugeHost * display.scale);
    // The hosts with hints are as large as a host may be and no larger.
    EXPECT_EQ(display.host->hostWindow(demanding)->minimumSize(), available);
    EXPECT_EQ(display.host->hostWindow(wide)->minimumWidth(), available.width());

    EXPECT_LT(peak - before, 512) << before << " MiB before, " << peak << " MiB after";
}

TEST(X11HostSizes, AWindowLargerThanTheScreenIsToldItsHostsSizeUnlessItCannotBeThatSmall)
{
    struct Case {
        const char* what;
        QSize created;                // X pixels beyond the screen's (added to them)
        std::optional<QSize> resize;  // asked for by the client once shown, likewise
        std::optional<int> minimumWidth;
        bool keepsWidth;  // the X window keeps the width it asked for
    };
    const Case cases[] = {
        {"mapped wider and taller than the screen", {600, 400}, std::nullopt, std::nullopt, false},
        {"resizing itself wider than the screen", {-900, -700}, QSize(400, -500), std::nullopt, false},
        {"a minimum wider than the screen, mapped", {400, -800}, std::nullopt, 300, true},
        {"a minimum wider than the screen, resizing itself", {400, -800}, QSize(500, -700), 300, true},
    };
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale == 1 ? "X at one pixel a point" : "X at two pixels a point");
        HostedDisplay display;
        display.scale = scale;
        ORV_START_HOSTED(display);
        const QSize available = X11HostWindow::availableSize();
        const QSize screen = available * scale;  // X pixels the largest host shows
        auto client = display.connectClient();
        const XAtomTable& atoms = display.manager->atoms();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const QSize created = screen + c.created;
            const uint32_t id = createWindow(*client, 0, 0, created.width(), created.height());
            if (c.minimumWidth)
                client->changeProperty(id, atoms.id(XAtom::wmNormalHints), 41 /* WM_SIZE_HINTS */, 32,
                                       sizeHints(screen.width() + *c.minimumWidth, 0, 10));
            client->mapWindow(id);
            waitTask(client->sync());
            ASSERT_TRUE(waitUntil([&] { return display.host->hostWindow(id) != nullptr; }));
            QSize asked = created;
            if (c.resize) {
                // Once shown at its first size, the client asks for another.
                const QSize first = c.keepsWidth ? created : created.boundedTo(screen);
                ASSERT_TRUE(waitUntil([&] {
                    const XGeometry g = waitTask(client->geometry(id)).geometry;
                    return QSize(g.width, g.height) == first;
                }));
                asked = screen + *c.resize;
                client->configureWindow(id, XConfigureMask{XConfigureMask::width | XConfigureMask::height},
                                        {asked.width(), asked.height()});
            }
            // What X has once the host took its size: the host's, along a side
            // the host could not show whole; what was asked for along the others.
            const QSize expected(c.keepsWidth ? asked.width() : std::min(asked.width(), screen.width()),
                                 std::min(asked.height(), screen.height()));
            QSize x;
            QSize host;
            EXPECT_TRUE(waitUntil([&] {
                const XGeometry g = waitTask(client->geometry(id)).geometry;
                x = QSize(g.width, g.height);
                host = display.host->hostWindow(id)->size();
                return x == expected && host == (expected / scale).boundedTo(available);
            })) << "X "
                << x.width() << "x" << x.height() << ", expected " << expected.width() << "x" << expected.height()
                << "; host " << host.width() << "x" << host.height() << " points";
            client->unmapWindow(id);
        }
    }
}
