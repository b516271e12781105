/*
 * Paints a rounded track in a faint text colour and, over it, a rounded fill from the left whose
 * width is the clamped share of the widget's width; set() stores share and tint and repaints only
 * when either one changed.
 */
#include "OVUI/Monitor/UsageBar.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

UsageBar::UsageBar(double share, QColor tint, QWidget* parent) : QWidget(parent), m_share(share), m_tint(tint)
{
    setObjectName(QStringLiteral("usage-bar"));
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UsageBar::set(double share, const QColor& tint)
{
    // A share that is not a number never equals itself: it repaints, harmlessly.
    if (share == m_share && tint == m_tint)
        return;
    m_share = share;
    m_tint = tint;
    update();
}

double UsageBar::clamped(double share)
{
    if (std::isnan(share) || share >= 1)
        return 1;
    return share < 0 ? 0 : share;
}

QSize UsageBar::sizeHint() const
{
    return {60, 5};
}

void UsageBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // Half the height as the radius makes both ends fully round.
    const double radius = r.height() / 2;
    QPainterPath track;
    track.addRoundedRect(r, radius, radius);
    QColor quaternary = palette().color(QPalette::WindowText);
    quaternary.setAlphaF(0.12f);
    p.fillPath(track, quaternary);
    // With a 60-pixel-wide bar a share of 0.25 fills 15 pixels; a negative share clamps to 0 and
    // leaves only the track.
    const double width = r.width() * clamped(m_share);
    if (width <= 0)
        return;
    QPainterPath fill;
    fill.addRoundedRect(QRectF(r.left(), r.top(), width, r.height()), radius, radius);
    p.fillPath(fill, m_tint);
}
