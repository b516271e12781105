#pragma once

// What the window manager needs of the windows that show X windows on the user's
// desktop: their frames, their order on screen and their activation. The host
// layer implements it and registers itself with the manager while it exists; the
// manager stays free of widgets and keeps its geometry rules in one convention.
//
// Rectangles are content rectangles (without the desktop's decorations) in y-up
// global points (X11Desktop). Main thread only.

#include <QList>
#include <QRectF>

#include <cstdint>
#include <optional>

class X11HostFrames {
public:
    // The content rectangle of the window's host, or nothing when no host shows it.
    virtual std::optional<QRectF> hostContentRect(uint32_t window) const = 0;
    // Whether the host is minimised and on the desktop (in the task bar).
    virtual bool hostIsMinimized(uint32_t window) const = 0;
    // Moves and resizes the host so that its content covers `contentRect`; the
    // host's own size limits apply. Returns at once, the frame already set.
    virtual void setHostContentRect(uint32_t window, const QRectF& contentRect) = 0;
    // The X windows whose hosts are on screen, front first.
    virtual QList<uint32_t> hostsFrontToBack() const = 0;
    // Restores a minimised host and raises it. It becomes the active window only
    // when that takes the keyboard from nobody: the user's last input went to an
    // X window, or `userTime` (the X server time of the user action behind the
    // request, 0 when unknown) is newer than the user's last input elsewhere.
    // Otherwise it asks for the user's attention.
    virtual void activateHost(uint32_t window, uint32_t userTime) = 0;
    // Minimises the host (it stays in the task bar).
    virtual void minimizeHost(uint32_t window) = 0;
    // Whether the application's active window is a host of an X window.
    virtual bool activeWindowIsHost() const = 0;
    // The frame of the application's active window, a host or one of its own;
    // nothing while no window of the application is active.
    virtual std::optional<QRectF> activeWindowFrame() const = 0;

protected:
    ~X11HostFrames() = default;
};
