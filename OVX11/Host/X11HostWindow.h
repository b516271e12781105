#pragma once

// The top-level window on the user's desktop that shows one X window: its only
// content is the window's X11SurfaceView. A managed window gets a decorated
// window whose buttons follow the window's kind and size limits; an
// override-redirect window (menu, tooltip, drop-down) gets a frameless panel that
// never takes the focus.
//
// The close button never closes the host by itself: it asks the X client to close
// (onCloseRequested), and the host goes when the client's window does.

#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/WM/X11WindowProperties.h"

#include <QWidget>

#include <functional>

class X11HostWindow : public QWidget {
    Q_OBJECT
public:
    enum class Kind { window, popup };

    X11HostWindow(Kind kind, uint32_t windowID);
    ~X11HostWindow() override;

    Kind kind() const { return m_kind; }
    X11SurfaceView* surface() const { return m_surface; }

    // Window flags from the window's properties: borderless when it wants no
    // decorations or is a splash screen, a minimise button only for normal
    // windows, staying on top for utility windows, see-through for depth 32.
    // Takes effect before the host is first shown.
    void applyStyle(const X11WindowProperties& properties, uint8_t depth);
    // Size limits in points from the size hints (X pixels at `scale`), within the
    // desktop's available area: no host is ever larger than that, whatever the
    // client asks for (the X window is told the host's size, unless its minimum
    // size is larger: then it keeps its size and the host shows the part that
    // fits).
    void applySizeHints(const X11SizeHints& hints, double scale);
    // The largest content size a host takes: the widest and the tallest available
    // area of the screens, in points.
    static QSize availableSize();
    // The title, with the client's machine after it when known; the desktop
    // shows exactly that, without the application's name.
    void applyTitle(const X11WindowProperties& properties);

    // Puts the host's content at `rect` (points), as large as its X window.
    // Desktops hold a window to the size steps it asks for, counted from its
    // base size; Qt hands them both in device pixels, each rounded on its own
    // (a step of one point is two device pixels at a scale of 1.5), so a size
    // between two steps would lose a device pixel, and with it the window's
    // last column or row. The base is the size given here, which the desktop
    // then keeps exactly, also when the window's size hints change later.
    void setContentGeometry(const QRect& rect);

    // Whether the host is fixed in size by its hints.
    static bool isFixedSize(const X11SizeHints& hints);

    std::function<void()> onCloseRequested;
    // The host moved or was resized (by the user, the desktop or the manager).
    std::function<void()> onGeometryChanged;
    // The host became or stopped being the application's active window.
    std::function<void(bool active)> onActivationChanged;
    // The host was minimised or restored.
    std::function<void(bool minimized)> onMinimizedChanged;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Pointer events that reach the host rather than its surface: Qt picks the
    // widget under a position rounded to whole points, so the last device
    // column and row of the surface (its last half point at two device pixels a
    // point) land on the host. They go on to the surface, which takes their
    // exact position.
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void writeDesktopTitle();
    void forwardToSurface(QMouseEvent* event);
    void applyBaseSize();

    const Kind m_kind;
    X11SurfaceView* m_surface;
    bool m_toldMinimized = false;  // as onMinimizedChanged last said
};
