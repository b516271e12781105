#pragma once

// Where a surface view hands the user's input: pointer, buttons, wheel, keys,
// shortcuts and edit commands, with positions already in X window pixels. The
// input router (X11InputRouter) implements it; the view holds it without owning
// it. Every call names the calling view, whose windowID() says which X window
// is meant; a window no longer tracked drops the call.

#include "OVX11/Input/X11Shortcut.h"

#include <QPoint>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <optional>

class X11SurfaceView;

class X11SurfaceInput {
public:
    virtual void surfacePointerMoved(X11SurfaceView& surface, QPoint pixel) = 0;
    // X button numbers: 1 left, 2 middle, 3 right, 8 back, 9 forward.
    virtual void surfaceButton(X11SurfaceView& surface, int button, bool pressed, QPoint pixel) = 0;
    // Deltas: x horizontal, y vertical, positive away from the user (up, left).
    // Precise deltas are in points, others in lines.
    virtual void surfaceScrolled(X11SurfaceView& surface, QPointF delta, bool precise, QPoint pixel) = 0;
    virtual void surfaceEntered(X11SurfaceView& surface) = 0;
    // `key` is the layout tables' key code (X11Keycode), modifier keys included;
    // `commandHeld`: the shortcut modifier (Super) was down with it; `text`: the
    // character(s) the desktop's layout made of a press; `capsLocked`: the desktop's
    // Caps Lock as the press found it, where the desktop's key events tell it.
    virtual void surfaceKey(X11SurfaceView& surface, uint16_t key, bool pressed, bool isAutoRepeat, bool commandHeld,
                            const QString& text, std::optional<bool> capsLocked) = 0;
    // Text the desktop composed for the view (a dead key and the key after it, a
    // compose sequence, an input method), whose key presses it kept.
    virtual void surfaceText(X11SurfaceView& surface, const QString& text) = 0;
    // A key pressed with Super as the only one of Control, Alt and Super held:
    // true when the X side took it as a shortcut (the application's own
    // shortcuts then do not see it).
    virtual bool surfaceShortcut(X11SurfaceView& surface, uint16_t key) = 0;
    virtual bool surfaceCanPerform(X11SurfaceView& surface, X11EditCommand command) = 0;
    virtual void surfacePerform(X11SurfaceView& surface, X11EditCommand command) = 0;
    // The view's window became the active one (`modifiers`: the host's held
    // modifier flags, X11Keyboard's) or stopped being it.
    virtual void surfaceFocused(X11SurfaceView& surface, bool focused, uint32_t modifiers) = 0;

protected:
    ~X11SurfaceInput() = default;
};
