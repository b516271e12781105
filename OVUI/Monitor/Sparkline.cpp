/*
 * Draws a short history of fractions as a filled line chart on a faint rounded background.
 * setValues stores the list and asks for a repaint; paintEvent turns the stored values into points
 * through the static points function, which holds all of the geometry, and then paints the shaded
 * area and the line.
 */
#include "OVUI/Monitor/Sparkline.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

Sparkline::Sparkline(int capacity, QWidget* parent) : QWidget(parent), m_capacity(capacity)
{
    setObjectName(QStringLiteral("sparkline"));
}

void Sparkline::setValues(const QList<double>& values)
{
    // An equal list changes nothing on screen, so it causes no repaint.
    if (values == m_values)
        return;
    m_values = values;
    update();
}

QSize Sparkline::sizeHint() const
{
    return {54, 13};
}

QPolygonF Sparkline::points(const QList<double>& values, int capacity, const QSizeF& size)
{
    const qsizetype n = values.size();
    if (n < 2 || capacity < 2 || !(size.width() > 0) || !(size.height() > 0))
        return {};
    const double w = size.width();
    const double h = size.height();
    // Capacity 5 in a width of 40 gives a step of 10; x0 puts the newest value at the right edge,
    // so three values sit at 20, 30 and 40.
    const double step = w / double(capacity - 1);
    // Only the values that can show: older ones would lie left of the area.
    const qsizetype first = std::max<qsizetype>(0, n - capacity);
    const double x0 = w - step * double(n - 1);
    QPolygonF line;
    line.reserve(n - first);
    for (qsizetype i = first; i < n; ++i) {
        const double v = values[i];
        const double c = std::isnan(v) || v < 0 ? 0.0 : std::min(v, 1.0);
        // A half-pixel inset keeps the one-pixel pen inside the area: at height 13, a value of 0
        // lies at 12.5 and a value of 1 at 0.5.
        line.append(QPointF(x0 + step * double(i), (h - 0.5) - (h - 1) * c));
    }
    return line;
}

void Sparkline::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QPainterPath background;
    background.addRoundedRect(area, 2.5, 2.5);
    QColor base = palette().color(QPalette::WindowText);
    base.setAlphaF(0.08f);
    p.fillPath(background, base);

    const QPolygonF line = points(m_values, m_capacity, area.size());
    if (line.isEmpty())
        return;
    p.setClipPath(background);
    const QColor accent = palette().color(QPalette::Highlight);
    QPainterPath fill;
    fill.addPolygon(line);
    // The shaded area closes down the right edge under the newest point and back along the bottom
    // to the oldest point.
    fill.lineTo(area.width(), area.height());
    fill.lineTo(line.first().x(), area.height());
    fill.closeSubpath();
    QColor shade = accent;
    shade.setAlphaF(0.3f);
    p.fillPath(fill, shade);
    p.setPen(QPen(accent, 1.0));
    p.drawPolyline(line);
}
