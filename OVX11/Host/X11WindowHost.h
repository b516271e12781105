#pragma once

// Makes a running window manager's X windows live on the user's desktop: one
// X11HostWindow per presented X window (title, icon, size limits, placement from
// the X geometry), the drawing pipeline that copies damaged pixels into each
// window's surface, and the X pointer's cursor over every surface.
//
// The pipeline runs one copy task per window on the GUI thread: it takes the
// window's pending damage, tells the server the damage is taken (DAMAGE
// Subtract), has the window's X11PixelCopy read the rectangles from its Composite
// pixmap (MIT-SHM or GetImage, pipelined) and shows the round only when every
// rectangle arrived and the pixmap is still the same. Rounds of one window start
// at most once per frameInterval; damage arriving meanwhile waits for the next
// round.
//
// GUI-thread object. The manager and the connection must outlive it: destroy it
// before the connection closes. Copy tasks hold it weakly.

#include "OVX11/Host/X11DrawStats.h"
#include "OVX11/WM/X11Desktop.h"
#include "OVX11/WM/X11Diagnostics.h"
#include "OVX11/WM/X11HostFrames.h"

#include <QCoroTask>
#include <QCursor>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <memory>

class QWindow;
class X11HostWindow;
class X11InputRouter;
class X11SurfaceView;
class X11Window;
class X11WindowManager;
class XConnection;

class X11WindowHost : public QObject, public X11HostFrames, public X11DiagnosticHosts {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds frameInterval{8};

    X11WindowHost(X11WindowManager& manager, XConnection& connection, QObject* parent = nullptr);
    // Closes every host window and releases the shared segments.
    ~X11WindowHost() override;

    // The host screens as Qt reports them, primary first.
    static QList<X11HostScreen> currentScreens();

    // The window's host, or null when it has none (never presented on the desktop).
    X11HostWindow* hostWindow(uint32_t window) const;
    // The manager's view of the hosts: frames in y-up global points, the order of
    // the hosts on screen (kept by the application: the desktop does not tell it),
    // activation.
    std::optional<QRectF> hostContentRect(uint32_t window) const override;
    bool hostIsMinimized(uint32_t window) const override;
    void setHostContentRect(uint32_t window, const QRectF& contentRect) override;
    QList<uint32_t> hostsFrontToBack() const override;
    void activateHost(uint32_t window, uint32_t userTime) override;
    void minimizeHost(uint32_t window) override;
    bool activeWindowIsHost() const override;
    std::optional<QRectF> activeWindowFrame() const override;

    // Whether a new X window, or one a client asks to activate, may take the
    // keyboard: only while the X side holds the user's claim to it. Otherwise it
    // shows without the focus and asks for attention, so a remote client never
    // takes what the user types into a local tab.
    //
    // The claim comes from the user's own click in a host, or a key in a host
    // the user (or the desktop) made active; keys that reach a host only because
    // a client had it activated never count. It ends with the user's key or
    // click in another window of the application, and with any activation of a
    // window that is not a host of this display (however it came: a click, the
    // window manager's switcher, a title bar, the application itself) or of
    // another application.
    bool mayTakeKeyboard() const { return m_keyboardClaim; }

    // The window's surface, or null before its first presentation.
    X11SurfaceView* surface(uint32_t window) const;

    // MIT-SHM is used where the server offers it; off, every round is read with
    // GetImage. Takes effect from the next round.
    void setUsesSharedMemory(bool uses) { m_usesSharedMemory = uses; }
    bool usesSharedMemory() const { return m_usesSharedMemory; }
    // Whether the last round of the window came through shared memory.
    bool lastRoundWasShared(uint32_t window) const;
    // When the window's last copy round started, or nothing before its first.
    std::optional<Clock::time_point> lastRoundStart(uint32_t window) const;

    // Copy tasks under way in every host. A task ends within a frame of its host
    // going (its next wake-up finds the host gone), so one waiting for this to
    // reach 0 after the host went leaves nothing suspended behind.
    static int runningCopyTasks();

    const X11DrawStats& drawStats() const { return m_stats; }
    void resetDrawStats() { m_stats = {}; }

    // What diagnostics read and drive (through the same pointer path as the
    // surfaces).
    std::optional<QRectF> hostFrame(uint32_t window) const override;
    QImage windowPicture(uint32_t window) const override;
    void movePointer(uint32_t window, QPoint pixel) override;
    void click(uint32_t window, QPoint pixel, int button) override;
    bool shortcut(uint32_t window, uint16_t key) override;
    QString takeDrawStats() override;
    QCursor currentCursor() const { return m_cursor; }
    // Where every surface's pointer, wheel and keys go.
    X11InputRouter& input() const { return *m_input; }

signals:
    // A complete round of the window was copied into its surface and presented.
    void roundShown(uint32_t window);
    // The cursor over the surfaces changed.
    void cursorShown();

protected:
    // Notes where the user's keys and clicks go.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry;

    Entry& entry(uint32_t window);
    void presented(uint32_t window, bool showsHost);
    void dismissed(uint32_t window);
    void forgotten(uint32_t window);
    void resized(uint32_t window);
    void titleChanged(uint32_t window);
    void sizeHintsChanged(uint32_t window);
    void iconChanged(uint32_t window);
    void scheduleFlush(uint32_t window);
    void placeHost(X11HostWindow& host, const X11Window& window);
    void noteHostGeometry(uint32_t window);
    void activationChanged(uint32_t window, bool active);
    void bringToFront(uint32_t window);
    // Override-redirect windows (menus, tooltips) show only while a host of the
    // same client is the active window, inside that host's screen.
    bool popupMayShow(uint32_t window) const;
    void updatePopups();
    // Places a panel from its X geometry within the screen of its client's
    // active host, whole above that host and the windows below it, and cuts out
    // of it wherever the application's windows stacked above that host are: it
    // never covers them, and a click there reaches them. Answers whether any of
    // the panel is left to show.
    bool placePopup(X11HostWindow& host, const X11Window& window);
    void focusWindowChanged(QWindow* window);
    void endKeyboardClaim();
    X11HostWindow* hostOf(const QWindow* window) const;
    // Once the desktop framed a host: the manager learns the frame, and a host
    // placed before it was known is brought within the screen's available
    // area, its title bar onto it and, where the window may be that small, its
    // frame within it.
    void keepTitleBarOnScreen(X11HostWindow& host);
    void watchFrame(uint32_t window, int attempt);

    static QCoro::Task<void> flush(QPointer<X11WindowHost> self, uint32_t window);
    static QCoro::Task<void> fetchCursor(QPointer<X11WindowHost> self, uint32_t serial);

    QPointer<X11WindowManager> m_manager;
    XConnection& m_connection;
    std::unique_ptr<X11InputRouter> m_input;
    QHash<uint32_t, std::shared_ptr<Entry>> m_entries;
    QList<uint32_t> m_frontToBack;  // hosts in the order they were last raised, front first
    bool m_usesSharedMemory = true;
    X11DrawStats m_stats;
    uint32_t m_cursorSerial = 0;
    QCursor m_cursor{Qt::ArrowCursor};
    bool m_keyboardClaim = false;  // see mayTakeKeyboard()
    bool m_popupUpdateQueued = false;
};
