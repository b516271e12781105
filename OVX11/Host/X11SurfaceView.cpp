#include "OVX11/Host/X11SurfaceView.h"

#include "OVX11/Host/DesktopX11.h"
#include "OVX11/Host/X11SurfaceInput.h"
#include "OVX11/Input/X11Keyboard.h"
#include "OVX11/Input/X11Keycode.h"

#include <QCursor>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

X11SurfaceView::X11SurfaceView(uint32_t windowID, QWidget* parent) : QWidget(parent), m_windowID(windowID)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // The desktop's compose and input methods hand their results here, so dead
    // keys and compose sequences reach X as the desktop composed them.
    setAttribute(Qt::WA_InputMethodEnabled);
}

QVariant X11SurfaceView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    case Qt::ImCursorRectangle:
        return QRect(0, 0, 1, height());
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void X11SurfaceView::inputMethodEvent(QInputMethodEvent* event)
{
    if (m_input && !event->commitString().isEmpty())
        m_input->surfaceText(*this, event->commitString());
    event->accept();
}

void X11SurfaceView::setScale(double pixelsPerPoint)
{
    if (!(pixelsPerPoint > 0) || pixelsPerPoint == m_scale)
        return;
    m_scale = pixelsPerPoint;
    updateGeometry();
    update();
}

void X11SurfaceView::setHasAlpha(bool hasAlpha)
{
    m_hasAlpha = hasAlpha;
    setAttribute(Qt::WA_OpaquePaintEvent, !hasAlpha);
    if (!m_buffer.isNull()) {
        // Only the format's reading of the alpha byte changes; the bytes stay.
        m_buffer.reinterpretAsFormat(hasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        m_dirty = m_buffer.rect();
    }
}

void X11SurfaceView::resizeBuffer(int width, int height)
{
    if (width < 1 || height < 1 || (width == m_buffer.width() && height == m_buffer.height()))
        return;
    QImage next(width, height, m_hasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (next.isNull())
        return;  // out of memory: keep what is shown
    next.fill(m_hasAlpha ? Qt::transparent : Qt::white);
    if (!m_buffer.isNull()) {
        const int w = std::min(width, m_buffer.width());
        const int h = std::min(height, m_buffer.height());
        for (int y = 0; y < h; ++y)
            std::memcpy(next.scanLine(y), m_buffer.constScanLine(y), size_t(w) * 4);
    }
    m_buffer = std::move(next);
    m_dirty = m_buffer.rect();
    updateGeometry();
}

void X11SurfaceView::blit(const XRect& rect, const uchar* data, qsizetype size)
{
    if (m_buffer.isNull() || rect.width < 1 || rect.height < 1)
        return;
    const int left = std::max(rect.x, 0);
    const int right = int(std::min<int64_t>(int64_t(rect.x) + rect.width, m_buffer.width()));
    const int top = std::max(rect.y, 0);
    const int bottom = int(std::min<int64_t>(int64_t(rect.y) + rect.height, m_buffer.height()));
    if (right - left < 1 || bottom - top < 1)
        return;
    const qsizetype stride = qsizetype(rect.width) * 4;
    if (size < stride * rect.height)
        return;
    const size_t rowBytes = size_t(right - left) * 4;
    for (int y = top; y < bottom; ++y) {
        const uchar* from = data + qsizetype(y - rect.y) * stride + qsizetype(left - rect.x) * 4;
        uchar* to = m_buffer.scanLine(y) + qsizetype(left) * 4;
        std::memcpy(to, from, rowBytes);
        if (!m_hasAlpha) {
            auto* pixels = reinterpret_cast<uint32_t*>(to);
            for (int x = 0; x < right - left; ++x)
                pixels[x] |= 0xFF000000u;
        }
    }
    m_dirty |= QRect(left, top, right - left, bottom - top);
}

void X11SurfaceView::present()
{
    if (m_dirty.isEmpty())
        return;
    // Buffer pixels to view points, widened to whole points so nothing is left out.
    const QRectF points(m_dirty.x() / m_scale, m_dirty.y() / m_scale, m_dirty.width() / m_scale,
                        m_dirty.height() / m_scale);
    m_dirty = QRect();
    update(points.toAlignedRect());
}

QImage X11SurfaceView::makeImage() const
{
    return m_buffer.copy();
}

QPoint X11SurfaceView::pixelAt(const QPointF& viewPoint) const
{
    const QPoint pixel(int(std::floor(viewPoint.x() * m_scale)), int(std::floor(viewPoint.y() * m_scale)));
    // The view is a whole number of points: at two pixels a point, the last
    // half point of a window an odd number of pixels wide lies past its last
    // pixel, and a click there would reach no window. A position within the
    // view is a position on the window; one beyond it (a drag past the edge)
    // stays where it is.
    if (!covers(viewPoint) || m_buffer.isNull())
        return pixel;
    return QPoint(std::clamp(pixel.x(), 0, m_buffer.width() - 1), std::clamp(pixel.y(), 0, m_buffer.height() - 1));
}

bool X11SurfaceView::covers(const QPointF& viewPoint) const
{
    return viewPoint.x() >= 0 && viewPoint.y() >= 0 && viewPoint.x() < width() && viewPoint.y() < height();
}

QPointF X11SurfaceView::pointerNow() const
{
    // Qt has the pointer only to the whole point: over the last half point of
    // the view that is past it. The desktop's X server has it to the pixel.
    const QWidget* host = window();
    xcb_connection_t* desktop = DesktopX11::connection();
    if (desktop && host->internalWinId() && host->windowHandle()) {
        if (const std::optional<QPoint> native = DesktopX11::pointerIn(desktop, uint32_t(host->internalWinId())))
            return QPointF(*native) / host->windowHandle()->devicePixelRatio() - QPointF(mapTo(host, QPoint(0, 0)));
    }
    return QPointF(mapFromGlobal(QCursor::pos()));
}

namespace {

// Pointer events any surface took (GUI thread only): a leave looks whether a
// later position reached X meanwhile.
uint64_t g_pointerEvents = 0;

}  // namespace

QPoint X11SurfaceView::pixelAt(const QSinglePointEvent& event)
{
    // Qt hands a widget its position rounded to whole points: at two device
    // pixels a point, the last device column of a view 150 points wide arrives
    // as 150, past the view, and every odd column one X pixel to the right. A
    // mouse event keeps its position in the window exact beside it; a wheel
    // event does not, and takes where the pointer last moved when that rounds
    // to its position (the pointer got there with a motion event of its own).
    const QPointF rounded = event.position();
    const auto roundsTo = [&rounded](QPointF exact) {
        constexpr double half = 0.5 + 1e-9;
        return std::abs(exact.x() - rounded.x()) <= half && std::abs(exact.y() - rounded.y()) <= half;
    };
    QPointF at = rounded;
    if (event.type() == QEvent::Wheel) {
        if (m_pointerAt && roundsTo(*m_pointerAt))
            at = *m_pointerAt;
    } else {
        const QPointF exact = event.scenePosition() - QPointF(mapTo(window(), QPoint(0, 0)));
        if (roundsTo(exact))
            at = exact;
    }
    m_pointerAt = at;
    ++g_pointerEvents;
    return pixelAt(at);
}

QSize X11SurfaceView::sizeHint() const
{
    if (m_buffer.isNull())
        return QSize(1, 1);
    return QSize(int(std::ceil(m_buffer.width() / m_scale)), int(std::ceil(m_buffer.height() / m_scale)));
}

void X11SurfaceView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    if (m_buffer.isNull()) {
        painter.fillRect(area, m_hasAlpha ? QColor(Qt::transparent) : palette().window().color());
    } else {
        if (m_hasAlpha)
            painter.setCompositionMode(QPainter::CompositionMode_Source);
        // Source pixels for the area, sampled nearest so enlarged pixels stay sharp.
        const QRectF source = QRectF(area.x() * m_scale, area.y() * m_scale, area.width() * m_scale,
                                     area.height() * m_scale)
                                  .intersected(QRectF(m_buffer.rect()));
        if (!source.isEmpty()) {
            const QRectF target(source.x() / m_scale, source.y() / m_scale, source.width() / m_scale,
                                source.height() / m_scale);
            painter.drawImage(target, m_buffer, source);
        }
        const QRectF shown(0, 0, m_buffer.width() / m_scale, m_buffer.height() / m_scale);
        if (!m_hasAlpha && !shown.contains(QRectF(area))) {
            // The view is larger than the window's pixels: the rest is background.
            const QRegion rest = QRegion(area) - QRegion(shown.toAlignedRect());
            for (const QRect& r : rest)
                painter.fillRect(r, palette().window());
        }
    }
    m_lastPaint = Clock::now();
    emit painted();
}

// --- input

namespace {

int xButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::RightButton:
        return 3;
    case Qt::BackButton:
        return 8;
    case Qt::ForwardButton:
        return 9;
    default:
        return 2;
    }
}

// Super as the only one of Control, Alt and Super: a shortcut the X side may
// want. Shift does not matter.
bool isSuperShortcut(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == Qt::MetaModifier;
}

// The desktop's Caps Lock as a key press from an X11 desktop found it: Qt keeps
// the event's X state, whose second bit is Lock, as its native modifiers. Nothing
// for other desktops, or for an event the application made itself.
std::optional<bool> capsLockedIn(const QKeyEvent& event)
{
    constexpr quint32 lockMask = 0x2;
    if (event.nativeScanCode() == 0 || !DesktopX11::connection())
        return std::nullopt;
    return (event.nativeModifiers() & lockMask) != 0;
}

}  // namespace

std::optional<uint16_t> X11SurfaceView::keyOf(const QKeyEvent& event)
{
    // Keys are sent by position: the host's scan code is its X keycode
    // (evdev + 8) on X11 and Wayland alike.
    const quint32 scanCode = event.nativeScanCode();
    if (scanCode < 8 || scanCode > 255)
        return std::nullopt;
    return X11Keycode::keyForXKeycode(uint8_t(scanCode));
}

uint32_t X11SurfaceView::modifierFlags(Qt::KeyboardModifiers modifiers)
{
    uint32_t flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= X11Keyboard::shiftFlag;
    if (modifiers & Qt::ControlModifier)
        flags |= X11Keyboard::controlFlag;
    if (modifiers & Qt::AltModifier)
        flags |= X11Keyboard::optionFlag;
    if (modifiers & Qt::MetaModifier)
        flags |= X11Keyboard::commandFlag;
    return flags;
}

bool X11SurfaceView::canPerform(X11EditCommand command) const
{
    return m_input && m_input->surfaceCanPerform(const_cast<X11SurfaceView&>(*this), command);
}

void X11SurfaceView::perform(X11EditCommand command)
{
    if (m_input)
        m_input->surfacePerform(*this, command);
}

bool X11SurfaceView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Asked of the active window's focus widget before the application's
        // shortcuts: a Super shortcut the X client understands is taken here and
        // never reaches them.
        auto* key = static_cast<QKeyEvent*>(event);
        const std::optional<uint16_t> k = keyOf(*key);
        if (m_input && k && isSuperShortcut(key->modifiers()) && m_input->surfaceShortcut(*this, *k)) {
            m_shortcutKey = k;
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
    case QEvent::KeyPress: {
        // Tab and Backtab belong to the X client, not to focus navigation.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
        return QWidget::event(event);
    }
    default:
        return QWidget::event(event);
    }
}

void X11SurfaceView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (!m_input)
        return;
    m_input->surfaceEntered(*this);
    if (m_input)
        m_input->surfacePointerMoved(*this, pixelAt(*event));
}

void X11SurfaceView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_pointerAt.reset();
    if (!m_input || m_leaveQueued)
        return;
    // Looked at once Qt delivered what follows the leave: over the view's last
    // half point the pointer only moved onto the host, which hands its events on
    // here, and onto another host that surface tells X where it is. Only a
    // pointer that left for elsewhere is told from here.
    m_leaveQueued = true;
    QTimer::singleShot(0, this, [this, seen = g_pointerEvents] {
        m_leaveQueued = false;
        if (!m_input || g_pointerEvents != seen)
            return;
        // Qt leaves the view after a release over its last half point, which
        // it takes for the host; the pointer is still on the window there, and
        // a wheel notch that follows without a motion finds it where it was.
        const QPointF at = pointerNow();
        if (covers(at))
            m_pointerAt = at;
        m_input->surfacePointerMoved(*this, pixelAt(at));
    });
}

void X11SurfaceView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_input)
        m_input->surfacePointerMoved(*this, pixelAt(*event));
}

void X11SurfaceView::mousePressEvent(QMouseEvent* event)
{
    if (m_input)
        m_input->surfaceButton(*this, xButton(event->button()), true, pixelAt(*event));
}

void X11SurfaceView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_input)
        m_input->surfaceButton(*this, xButton(event->button()), false, pixelAt(*event));
}

void X11SurfaceView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // X clients tell double clicks from the timing of two plain presses.
    mousePressEvent(event);
}

void X11SurfaceView::wheelEvent(QWheelEvent* event)
{
    if (!m_input)
        return;
    // Touchpads report points; wheels report eighths of a degree, 120 a notch,
    // taken as one line each.
    const bool precise = !event->pixelDelta().isNull();
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
    m_input->surfaceScrolled(*this, delta, precise, pixelAt(*event));
}

void X11SurfaceView::keyPressEvent(QKeyEvent* event)
{
    const std::optional<uint16_t> key = keyOf(*event);
    if (!key || !m_input) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (m_shortcutKey == key) {
        m_shortcutKey.reset();
        return;
    }
    m_input->surfaceKey(*this, *key, true, event->isAutoRepeat(), event->modifiers().testFlag(Qt::MetaModifier),
                        event->text(), capsLockedIn(*event));
}

void X11SurfaceView::keyReleaseEvent(QKeyEvent* event)
{
    const std::optional<uint16_t> key = keyOf(*event);
    if (!key || !m_input) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    m_input->surfaceKey(*this, *key, false, event->isAutoRepeat(), false, QString(), std::nullopt);
}

void X11SurfaceView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (m_input)
        m_input->surfaceFocused(*this, true, modifierFlags(QGuiApplication::queryKeyboardModifiers()));
}

void X11SurfaceView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (m_input)
        m_input->surfaceFocused(*this, false, 0);
}
