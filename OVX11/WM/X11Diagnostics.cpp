/*
 * Implements the diagnostic operations as thin guards: each checks that the manager exists and,
 * where a window is named, that the manager still holds it. It then forwards to the host
 * interface, the manager's keyboard or clipboard, or the X connection. windows() turns the
 * manager's snapshot into dumps, adding host frames and PNG pictures only when a host layer is
 * given. button() is the only function here that calls the connection itself.
 */
#include "OVX11/WM/X11Diagnostics.h"

#include "OVX11/WM/X11ClipboardBridge.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"

#include <QBuffer>

namespace {

// Encodes into memory through a QBuffer writing into the returned array; a null image yields an
// empty array, which is the dump's empty picture.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    if (image.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The manager and the window both exist: the operations that name a window act
// only then.
bool holds(const X11WindowManager* manager, uint32_t window)
{
    return manager && manager->window(window) != nullptr;
}

}  // namespace

namespace X11Diagnostics {

QList<X11WindowDump> windows(const X11WindowManager* manager, const X11DiagnosticHosts* hosts, bool includePixels)
{
    QList<X11WindowDump> dumps;
    if (!manager)
        return dumps;
    // Dumps keep the snapshot's order; host data is added only when a host layer was passed.
    for (const X11WindowManager::Snapshot& s : manager->snapshot(includePixels)) {
        X11WindowDump dump;
        dump.id = s.id;
        dump.title = s.title;
        dump.x = s.geometry.x;
        dump.y = s.geometry.y;
        dump.width = s.geometry.width;
        dump.height = s.geometry.height;
        dump.isMapped = s.isMapped;
        dump.overrideRedirect = s.overrideRedirect;
        dump.icon = s.icon;
        if (hosts) {
            dump.hostFrame = hosts->hostFrame(s.id);
            // Only mapped windows get a picture, so an unmapped window's png stays empty even when
            // pixels were asked for.
            if (includePixels && s.isMapped)
                dump.png = png(hosts->windowPicture(s.id));
        }
        dumps.append(dump);
    }
    return dumps;
}

void offerPasteboard(X11WindowManager* manager)
{
    if (manager)
        manager->clipboard().offerPasteboard();
}

void click(X11WindowManager* manager, X11DiagnosticHosts* hosts, uint32_t window, QPoint pixel, int button)
{
    // Button numbers outside 0...255 are dropped, so the value fits in one byte.
    if (hosts && holds(manager, window) && button >= 0 && button <= 255)
        hosts->click(window, pixel, button);
}

void movePointer(X11WindowManager* manager, X11DiagnosticHosts* hosts, uint32_t window, QPoint pixel)
{
    if (hosts && holds(manager, window))
        hosts->movePointer(window, pixel);
}

void button(X11WindowManager* manager, X11DiagnosticHosts* hosts, uint32_t window, QPoint pixel, bool pressed)
{
    if (!hosts || !holds(manager, window))
        return;
    // The pointer moves first so the fake press or release happens at that pixel. Codes 4 and 5
    // are the core ButtonPress and ButtonRelease event types, and detail 1 is button 1.
    hosts->movePointer(window, pixel);
    constexpr uint8_t buttonPress = 4;
    constexpr uint8_t buttonRelease = 5;
    manager->connection().xtestFakeInput(manager->extensions(), pressed ? buttonPress : buttonRelease, 1, 0, 0);
}

bool shortcut(X11WindowManager* manager, X11DiagnosticHosts* hosts, uint32_t window, uint16_t key)
{
    // The host is asked only after the window checks pass, so false means no hosts, no such
    // window, or no shortcut.
    return hosts && holds(manager, window) && hosts->shortcut(window, key);
}

void type(X11WindowManager* manager, const QString& text)
{
    if (manager)
        manager->keyboard().type(text);
}

void tap(X11WindowManager* manager, uint16_t key, bool shift)
{
    if (manager)
        manager->keyboard().tap(key, shift);
}

void key(X11WindowManager* manager, uint16_t key, bool down)
{
    if (manager)
        manager->keyboard().set(key, down);
}

void close(X11WindowManager* manager, uint32_t window)
{
    // Closing needs no host layer, only a window the manager holds.
    if (holds(manager, window))
        manager->requestClose(window);
}

QString drawStats(X11WindowManager* manager, X11DiagnosticHosts* hosts)
{
    if (!manager)
        return QStringLiteral("no server");
    // Without hosts nothing is drawn.
    return hosts ? hosts->takeDrawStats() : QStringLiteral("no frames");
}

}  // namespace X11Diagnostics
