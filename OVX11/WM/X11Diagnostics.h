#pragma once

// What diagnostics read of and do to a running window manager, as a user would:
// the listing of the X windows with their pictures and host frames, clicks,
// pointer moves, buttons, shortcuts, typing, keys, offering the desktop clipboard,
// closing a window and the drawing figures. Every operation does nothing, and the
// listing is empty, without a manager (the X side is not running); a window the
// manager does not hold is left alone. Nothing in the application calls them.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>

class X11WindowManager;

// One tracked X window, bottom of the stacking order first, geometry in root
// pixels. Pictures are PNG bytes, empty when not asked for or when there is
// nothing to show. The host frame is the host window's frame with the desktop's
// decorations, in Qt's screen coordinates. There is no dock on a Linux desktop:
// a minimised host stands in the task bar with its icon, so no dock tile is made
// and `dockTile` stays empty.
struct X11WindowDump {
    uint32_t id = 0;
    QString title;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool isMapped = false;
    bool overrideRedirect = false;
    std::optional<QRectF> hostFrame;
    QByteArray png;
    QByteArray icon;
    QByteArray dockTile;

    bool operator==(const X11WindowDump&) const = default;
};

// What diagnostics need of the layer that shows X windows on the desktop: its
// frames and pictures, the pointer path the surfaces use, and the drawing
// figures. The host layer implements it.
class X11DiagnosticHosts {
public:
    virtual std::optional<QRectF> hostFrame(uint32_t window) const = 0;
    // The window's pixels as last shown; null before the first round.
    virtual QImage windowPicture(uint32_t window) const = 0;
    // The pointer to a position in the window's pixels, the way pointer motion
    // over its surface goes (the root follows when the pointer leaves it).
    virtual void movePointer(uint32_t window, QPoint pixel) = 0;
    virtual void click(uint32_t window, QPoint pixel, int button) = 0;
    // The shortcut of the key with Super held, for that window's client; whether
    // there was one.
    virtual bool shortcut(uint32_t window, uint16_t key) = 0;
    // The drawing figures since the last reset, then resets them.
    virtual QString takeDrawStats() = 0;

protected:
    ~X11DiagnosticHosts() = default;
};

namespace X11Diagnostics {

QList<X11WindowDump> windows(const X11WindowManager* manager, const X11DiagnosticHosts* hosts, bool includePixels);
inline QList<X11WindowDump> windows(const X11WindowManager* manager, bool includePixels)
{
    return windows(manager, nullptr, includePixels);
}
void offerPasteboard(X11WindowManager* manager);

void click(X11WindowManager* manager, X11DiagnosticHosts* hosts, uint32_t window, QPoint pixel, int button);
void movePointer(X11WindowManager* manager, X11DiagnosticHosts* hosts, uint32_t window, QPoint pixel);
// The pointer to the position, then one press or release of button 1.
void button(X11WindowManager* manager, X11DiagnosticHosts* hosts, uint32_t window, QPoint pixel, bool pressed);
bool shortcut(X11WindowManager* manager, X11DiagnosticHosts* hosts, uint32_t window, uint16_t key);
void type(X11WindowManager* manager, const QString& text);
void tap(X11WindowManager* manager, uint16_t key, bool shift);
void key(X11WindowManager* manager, uint16_t key, bool down);
void close(X11WindowManager* manager, uint32_t window);
// "no server" without a manager; else the drawing figures since the last call.
QString drawStats(X11WindowManager* manager, X11DiagnosticHosts* hosts);

}  // namespace X11Diagnostics
