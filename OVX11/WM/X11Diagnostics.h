#pragma once

// What diagnostics read of and do to a running window manager, without the user
// interface: the listing of the X windows with their pictures, and offering the
// desktop clipboard to X as a paste would. Every operation does nothing, and the
// listing is empty, without a manager (the X side is not running).

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>

class X11WindowManager;

// One tracked X window, bottom of the stacking order first, geometry in root
// pixels. Pictures are PNG bytes, empty when not asked for or when there is
// nothing to show; the host frame, the window's own pixels and its dock tile come
// from host windows, which the manager alone does not have.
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

namespace X11Diagnostics {

QList<X11WindowDump> windows(const X11WindowManager* manager, bool includePixels);
void offerPasteboard(X11WindowManager* manager);

}  // namespace X11Diagnostics
