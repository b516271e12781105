#pragma once

// Where a surface view hands the user's input: pointer, buttons, wheel, keys and
// edit commands, with positions already in X window pixels. The window manager's
// input layer implements it; the view holds it without owning it.

#include <QPoint>
#include <QPointF>

#include <cstdint>

class QKeyEvent;
class X11SurfaceView;

class X11SurfaceInput {
public:
    virtual void surfacePointerMoved(X11SurfaceView& surface, QPoint pixel) = 0;
    virtual void surfaceButton(X11SurfaceView& surface, int button, bool pressed, QPoint pixel) = 0;
    virtual void surfaceScrolled(X11SurfaceView& surface, QPointF delta, bool precise, QPoint pixel) = 0;
    virtual void surfaceEntered(X11SurfaceView& surface) = 0;
    virtual void surfaceKey(X11SurfaceView& surface, const QKeyEvent& event, bool pressed) = 0;

protected:
    ~X11SurfaceInput() = default;
};
