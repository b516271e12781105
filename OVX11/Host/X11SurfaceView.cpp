#include "OVX11/Host/X11SurfaceView.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

X11SurfaceView::X11SurfaceView(uint32_t windowID, QWidget* parent) : QWidget(parent), m_windowID(windowID)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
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
    return QPoint(int(std::floor(viewPoint.x() * m_scale)), int(std::floor(viewPoint.y() * m_scale)));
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
