// Host windows for X windows and size hints of any size a client can ask for:
// no host is larger than the screens' available area, the X window keeps its
// size, and the memory taken stays that of a screenful.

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

QByteArray sizeHints(int minimum, int base)
{
    // flags PMinSize | PBaseSize, four obsolete values, min, max, increment,
    // aspect, base, gravity.
    ByteWriter w;
    w.u32(0x10 | 0x100);
    for (int i = 0; i < 4; ++i)
        w.u32(0);
    w.u32(uint32_t(minimum));
    w.u32(uint32_t(minimum));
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
    // The X windows keep the size their clients gave them.
    for (uint32_t id : {huge, popup}) {
        const XGeometry g = waitTask(client->geometry(id)).geometry;
        EXPECT_EQ(g.width, largest) << hexID(id).toStdString();
        EXPECT_EQ(g.height, largest) << hexID(id).toStdString();
    }
    // The hosts with hints are as large as a host may be and no larger.
    EXPECT_EQ(display.host->hostWindow(demanding)->minimumSize(), available);
    EXPECT_EQ(display.host->hostWindow(wide)->minimumWidth(), available.width());

    EXPECT_LT(peak - before, 512) << before << " MiB before, " << peak << " MiB after";
}
