#pragma once

// The view that shows one X window's pixels: a buffer the drawing pipeline copies
// damaged rectangles into, painted at the desktop's scale (X pixels per point)
// with nearest-neighbour sampling. It knows nothing of X geometry beyond its own
// pixel size and talks to no X server.
//
// The buffer's layout is the X server's ZPixmap for depths 24 and 32: 32-bit
// little-endian 0xAARRGGBB pixels, rows without padding, so rectangles read from
// the server are copied unchanged. Opaque windows get their alpha forced to 0xFF;
// depth-32 windows are taken as premultiplied.
//
// Input goes to X11SurfaceInput (set with setInput()), positions converted with
// pixelAt(): pointer, buttons (the click that activates the window included),
// wheel, keys named by their physical position, Super shortcuts before the
// application's own shortcuts see them, and the edit commands.

#include "OVX11/Input/X11Shortcut.h"
#include "OVX11/Wire/XTypes.h"

#include <QImage>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <optional>

class QKeyEvent;
class QSinglePointEvent;
class X11SurfaceInput;

class X11SurfaceView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    explicit X11SurfaceView(uint32_t windowID, QWidget* parent = nullptr);

    uint32_t windowID() const { return m_windowID; }

    double scale() const { return m_scale; }
    void setScale(double pixelsPerPoint);
    bool hasAlpha() const { return m_hasAlpha; }
    // Set before the buffer is first sized; it chooses the fill and the format.
    void setHasAlpha(bool hasAlpha);

    // A new size keeps the old pixels in the top-left corner and fills the rest
    // with opaque white, or transparent black for a window with alpha. Sizes below
    // 1 and the current size change nothing.
    void resizeBuffer(int width, int height);
    int pixelWidth() const { return m_buffer.width(); }
    int pixelHeight() const { return m_buffer.height(); }

    // Copies `rect` (window pixels) from `data`, which holds its rows at the full
    // rectangle width, 4 bytes a pixel; the part outside the buffer is cut off. A
    // rectangle whose bytes are short is ignored.
    void blit(const XRect& rect, const uchar* data, qsizetype size);
    // Shows what was blitted since the last present; nothing when nothing was.
    void present();
    bool isDirty() const { return !m_dirty.isEmpty(); }

    // A copy of the buffer (null without one).
    QImage makeImage() const;
    // The buffer itself, to read without a copy; kept only for the reading, since
    // holding it would make the next blit copy it.
    const QImage& buffer() const { return m_buffer; }

    // A position in the view (points) as X window pixels, rounded down; within
    // the view, on the window's pixels.
    QPoint pixelAt(const QPointF& viewPoint) const;
    // The X pixel under a pointer event (motion, buttons, wheel, entering): its
    // position to the device pixel, where Qt hands the view only whole points.
    // Notes the position as the pointer's, for the wheel events that follow.
    QPoint pixelAt(const QSinglePointEvent& event);
    void setInput(X11SurfaceInput* input) { m_input = input; }
    X11SurfaceInput* input() const { return m_input; }

    // The edit commands for the X window (an Edit menu's items): whether one can
    // be carried out, and carrying it out. Without an input both do nothing.
    bool canPerform(X11EditCommand command) const;
    void perform(X11EditCommand command);
    // The layout tables' key (X11Keycode) of a key event, from its scan code.
    static std::optional<uint16_t> keyOf(const QKeyEvent& event);
    // The host's held modifiers as X11Keyboard's flags.
    static uint32_t modifierFlags(Qt::KeyboardModifiers modifiers);

    QSize sizeHint() const override;
    // When the last paint ended.
    Clock::time_point lastPaint() const { return m_lastPaint; }

signals:
    // A paint of the view ended.
    void painted();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    // Whether a position in the view (points) lies on it.
    bool covers(const QPointF& viewPoint) const;
    // Where the pointer is now in the view, to the device pixel where the
    // desktop tells it.
    QPointF pointerNow() const;

    const uint32_t m_windowID;
    double m_scale = 1;
    bool m_hasAlpha = false;
    QImage m_buffer;
    QRect m_dirty;  // buffer pixels not yet presented
    X11SurfaceInput* m_input = nullptr;
    // Where the last pointer event was in the view, to the device pixel: a wheel
    // event carries only whole points.
    std::optional<QPointF> m_pointerAt;
    bool m_leaveQueued = false;
    // The key of a press the X side took as a shortcut: its press is not sent.
    std::optional<uint16_t> m_shortcutKey;
    Clock::time_point m_lastPaint;
};
