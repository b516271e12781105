#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class UserDefaults;

// The main window's place between runs: where it stood, its size, whether it was
// maximised, and the sidebar's width and visibility. Kept as one JSON object
// under "mainWindowFrame" in the user defaults, beside the settings. Each field
// stands on its own: one that is missing, of another type or out of range is
// ignored (the window takes its default there) and the others are kept; nothing
// else is touched.
//
// The place is the corner of the window manager's frame, the size the client
// area's, and the frame's margins around it are kept too ("frameLeft", …; a
// record without them has none): a window is placed before it first maps, when
// nobody knows its frame yet, so its client area goes where the frame's margins
// put it inside the stored frame. Margins are stored only once measured: a window
// closed before its manager framed it keeps the ones stored before.
struct MainWindowFrame {
    static inline const char* const defaultsKey = "mainWindowFrame";
    static constexpr int minimumSidebarWidth = 220;
    static constexpr int maximumSidebarWidth = 600;
    static constexpr int maximumFrameMargin = 1000;

    std::optional<QPoint> position;  // the frame's corner
    std::optional<QSize> size;       // the client area's
    std::optional<QMargins> frameMargins;
    bool maximized = false;
    int sidebarWidth = 260;
    bool sidebarVisible = true;

    bool operator==(const MainWindowFrame&) const = default;

    // Empty when nothing is stored (or not an object).
    static std::optional<MainWindowFrame> read(const UserDefaults& defaults);
    // Writes what is known: a field that is empty here is left out.
    void write(UserDefaults& defaults) const;

    // The margins between a window's frame and its client area, when they make
    // sense: until the manager has framed a window, its frame is a guess that can
    // lie anywhere around (or inside) it.
    static std::optional<QMargins> marginsBetween(const QRect& frame, const QRect& client);

    // The frame moved onto the screens there are now: a window whose stored place
    // lies on a screen that is gone (a laptop without its monitor) comes back
    // whole on the nearest screen, no larger than it, frame and title bar
    // included. `screens` are the available areas of the screens, the primary
    // first; without a place the size fits the primary one. A missing size is
    // taken as `defaultSize`.
    MainWindowFrame fittedTo(const QList<QRect>& screens, const QSize& minimumSize, const QSize& defaultSize) const;

    // Where the client area goes: inside the frame, by its margins (needs a place
    // and a size).
    QRect clientGeometry() const;
};
