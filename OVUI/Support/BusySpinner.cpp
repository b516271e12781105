/*
 * Draws a faint full ring with a 100-degree arc over it, both in the palette's placeholder colour,
 * and turns the arc 30 degrees every 50 ms while shown: twelve steps, one full turn in 600 ms.
 */
#include "OVUI/Support/BusySpinner.h"

#include <QPainter>

BusySpinner::BusySpinner(int size, QWidget* parent) : QWidget(parent)
{
    setFixedSize(size, size);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(1.5, width() / 8.0);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = palette().color(QPalette::PlaceholderText);
    track.setAlphaF(0.3);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(palette().color(QPalette::PlaceholderText), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arc angles in sixteenths of a degree; the start is negated so the arc moves
    // clockwise as m_angle grows.
    painter.drawArc(box, -m_angle * 16, 100 * 16);
}

void BusySpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}
