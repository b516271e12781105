#pragma once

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
struct MainWindowFrame {
    static inline const char* const defaultsKey = "mainWindowFrame";
    static constexpr int minimumSidebarWidth = 220;
    static constexpr int maximumSidebarWidth = 600;

    QPoint position;
    QSize size;
    bool maximized = false;
    int sidebarWidth = 260;
    bool sidebarVisible = true;

    bool operator==(const MainWindowFrame&) const = default;

    static std::optional<MainWindowFrame> read(const UserDefaults& defaults);
    void write(UserDefaults& defaults) const;

    // The frame moved onto the screens there are now: a window whose stored place
    // lies on a screen that is gone (a laptop without its monitor) comes back
    // whole on the nearest screen, no larger than it. `screens` are the available
    // areas of the screens.
    MainWindowFrame fittedTo(const QList<QRect>& screens, const QSize& minimumSize) const;
};
