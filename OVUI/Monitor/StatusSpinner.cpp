/*
 * Draws a 270-degree arc that steps round by one twelfth of a turn every 80 ms; the timer runs
 * only between show and hide, so the steps advance only while visible.
 */
#include "OVUI/Monitor/StatusSpinner.h"

#include <QPainter>

StatusSpinner::StatusSpinner(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("status-spinner"));
    setFixedSize(12, 12);
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void StatusSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // drawArc takes sixteenths of a degree and negative angles turn clockwise: step 3 starts the
    // arc at -1440, that is -90 degrees.
    p.drawArc(r, -m_step * 30 * 16, 270 * 16);
}

void StatusSpinner::showEvent(QShowEvent* event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void StatusSpinner::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
