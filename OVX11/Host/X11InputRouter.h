#pragma once

// Turns what the surface views report into input for the embedded X server:
// pointer motion and buttons as XTEST fake input at absolute root positions,
// the wheel as clicks of buttons 4 to 7, keys through the manager's keyboard
// bridge, and Super shortcuts and edit commands as the key chords or selection
// transfers the window's client understands (X11Shortcut). A paste (the Super
// shortcut, Ctrl+V, Ctrl+Shift+V, Shift+Insert, a middle click) offers the
// desktop clipboard to X first, so the client that asks finds it there; no
// other key or click does.
//
// GUI-thread object. It holds the manager weakly and does nothing once it is
// gone; the connection must outlive the router. Requests are only queued.

#include "OVX11/Host/X11SurfaceInput.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <utility>

class X11Window;
class X11WindowManager;
class XConnection;

class X11InputRouter : public X11SurfaceInput {
public:
    // A precise (touchpad) step is this many points; a line step one line.
    static constexpr double preciseScrollStep = 14.0;
    static constexpr double lineScrollStep = 1.0;
    // Clicks sent per axis and event; steps beyond are dropped, not carried.
    static constexpr int maxScrollClicks = 12;
    // The key sent for Shift+Insert pastes (Insert).
    static constexpr uint16_t insertKey = 114;

    X11InputRouter(X11WindowManager& manager, XConnection& connection);
    virtual ~X11InputRouter() = default;
    X11InputRouter(const X11InputRouter&) = delete;
    X11InputRouter& operator=(const X11InputRouter&) = delete;

    void surfacePointerMoved(X11SurfaceView& surface, QPoint pixel) override;
    void surfaceButton(X11SurfaceView& surface, int button, bool pressed, QPoint pixel) override;
    void surfaceScrolled(X11SurfaceView& surface, QPointF delta, bool precise, QPoint pixel) override;
    void surfaceEntered(X11SurfaceView& surface) override;
    void surfaceKey(X11SurfaceView& surface, uint16_t key, bool pressed, bool isAutoRepeat, bool commandHeld,
                    const QString& text, std::optional<bool> capsLocked) override;
    void surfaceText(X11SurfaceView& surface, const QString& text) override;
    bool surfaceShortcut(X11SurfaceView& surface, uint16_t key) override;
    bool surfaceCanPerform(X11SurfaceView& surface, X11EditCommand command) override;
    void surfacePerform(X11SurfaceView& surface, X11EditCommand command) override;
    void surfaceFocused(X11SurfaceView& surface, bool focused, uint32_t modifiers) override;

    // The pointer to a position in the window's pixels (also used by
    // diagnostics); nothing is sent when the pointer is already there.
    void movePointer(uint32_t window, QPoint pixel);
    // A press and release of `button` at a position in the window.
    void click(uint32_t window, QPoint pixel, int button);
    // The Super shortcut of the key in the window, for its client; whether it
    // had one.
    bool shortcut(uint32_t window, uint16_t key);

    // The root moved on the desktop and every window's X position by `shift`:
    // the pointer, which stays where it is on the screens, moved with them.
    void rootMoved(QPoint shift);

    std::optional<QPoint> pointer() const { return m_pointer; }
    QPointF scrollRemainder() const { return m_scrollRemainder; }

private:
    std::shared_ptr<X11Window> tracked(const X11SurfaceView& surface) const;
    // Whether the surface's window is tracked, with the keyboard moved to it
    // first when it was not the window keys are meant for.
    bool keysFor(X11SurfaceView& surface);
    std::optional<X11ShortcutAction> actionFor(const X11Window& window, uint32_t keysym) const;
    void perform(X11ShortcutAction action, uint16_t key, uint32_t keysym, uint32_t window);
    // Paste and copy keys typed in an X window: the desktop text is offered
    // before a paste reaches X; a copy lets the desktop take the new owner's.
    void noteClipboardKeys(uint32_t window, uint16_t key);
    void fakeButton(int button, bool pressed);
    void spendScroll(double& remainder, double step, int positive, int negative);

    QPointer<X11WindowManager> m_manager;
    XConnection& m_connection;
    std::optional<QPoint> m_pointer;  // root position last sent
    QPointF m_scrollRemainder;        // one for all windows
};
