#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class UserDefaults;

// The main window's place between runs: where it stood, its size, whether it was
// maximised, and the sidebar's width and visibility. Kept as one JSON object
// under "mainWindowFrame" in the user defaults, beside the settings; a stored
// value that is missing, of another type or out of range is ignored as a whole
// (the window then opens at its default size), and nothing else is touched.
//
// The place is the corner of the window manager's frame, the size the client
// area's, and the frame's margins around it are kept too ("frameLeft", …; a
// record without them has none): a window is placed before it first maps, when
// nobody knows its frame yet, so its client area goes where the frame's margins
// put it inside the stored frame.
struct MainWindowFrame {
    static inline const char* const defaultsKey = "mainWindowFrame";
    static constexpr int minimumSidebarWidth = 220;
    static constexpr int maximumSidebarWidth = 600;
    static constexpr int maximumFrameMargin = 1000;

    QPoint position;  // the frame's corner
    QSize size;       // the client area's
    QMargins frameMargins;
    bool maximized = false;
    int sidebarWidth = 260;
    bool sidebarVisible = true;

    bool operator==(const MainWindowFrame&) const = default;

    static std::optional<MainWindowFrame> read(const UserDefaults& defaults);
    void write(UserDefaults& defaults) const;

    // The frame moved onto the screens there are now: a window whose stored place
    // lies on a screen that is gone (a laptop without its monitor) comes back
    // whole on the nearest screen, no larger than it, frame and title bar
    // included. `screens` are the available areas of the screens.
    MainWindowFrame fittedTo(const QList<QRect>& screens, const QSize& minimumSize) const;

    // Where the client area goes: inside the frame, by its margins.
    QRect clientGeometry() const;
};
