/*
 * Draws one colour choice of the editor as a 16-pixel circle inside a fixed 20×20 button. A ring
 * appears while the swatch is current or has focus. Its tooltip is rebuilt whenever the language
 * changes. setCurrent repaints only when the state actually changes, so calling it again with the
 * same value costs nothing.
 */
#include "OVUI/Editor/ColorSwatch.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVUI/Support/SessionColorPalette.h"

#include <QPainter>

ColorSwatch::ColorSwatch(std::optional<SessionColor> color, QWidget* parent) : QAbstractButton(parent), m_color(color)
{
    setFixedSize(20, 20);
    setFocusPolicy(Qt::TabFocus);
    L10nFollow::follow(this, [this] { setToolTip(helpText(m_color)); });
    // The object name comes from the colour's raw value, or "default" for no colour.
    setObjectName(QStringLiteral("swatch-") + (color ? SessionColors::rawValue(*color) : QStringLiteral("default")));
}

void ColorSwatch::setCurrent(bool current)
{
    if (m_current == current)
        return;
    m_current = current;
    update();
}

QString ColorSwatch::helpText(std::optional<SessionColor> color)
{
    if (!color)
        return L("Default");
    QString name = SessionColors::rawValue(*color);
    // The raw name is capitalised before translation, so "red" is looked up as "Red".
    name[0] = name[0].toUpper();
    return L(name);
}

void ColorSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill;
    if (m_color) {
        fill = SessionColorPalette::color(*m_color, palette());
    } else {
        fill = palette().color(QPalette::WindowText);
        // The no-colour circle uses the text colour at 0.1375 opacity, which makes a faint grey in
        // either theme.
        fill.setAlphaF(0.55f * 0.25f);
    }
    const QRectF frame(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(frame.center() - QPointF(8, 8), QSizeF(16, 16)));
    if (m_current || hasFocus()) {
        // While the swatch is current, the text-coloured ring takes precedence over the focus
        // highlight.
        QColor ring = m_current ? palette().color(QPalette::WindowText) : palette().color(QPalette::Highlight);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(frame.adjusted(1, 1, -1, -1));  // drawn inward
    }
}
