/*
 * A checkable button that draws its own rounded frame, symbol and label instead of leaving them to
 * the style. contentWidth measures the label in DemiBold whatever the state, and iconRect and
 * textRect are derived from it, so the symbol and label stay put when the button is checked.
 * paintEvent fills the frame by state, edges it when unchosen, draws the tinted symbol and the
 * elided label into those rectangles, and adds the style's focus frame.
 */
#include "OVUI/Sidebar/SidebarModeButton.h"

#include "OVUI/Support/MaskTint.h"
#include "OVUI/Support/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

namespace {

constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 5;
constexpr qreal cornerRadius = 5;

}  // namespace

SidebarModeButton::SidebarModeButton(const QString& symbol, QWidget* parent) : QAbstractButton(parent), m_symbol(symbol)
{
    // WA_Hover makes entering and leaving repaint the button, so the underMouse fill shows;
    // expanding horizontally lets two buttons share the row.
    setCheckable(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont SidebarModeButton::labelFont() const
{
    QFont font = this->font();
    // Only the chosen side is drawn heavier, while the measuring always uses the heavier weight.
    font.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
    return font;
}

int SidebarModeButton::contentWidth() const
{
    // Measured in the chosen side's heavier weight, so choosing never moves it.
    QFont heavy = font();
    heavy.setWeight(QFont::DemiBold);
    return iconSize + iconGap + QFontMetrics(heavy).horizontalAdvance(text());
}

QSize SidebarModeButton::sizeHint() const
{
    const int height = std::max(iconSize, fontMetrics().height()) + 2 * verticalPadding;
    return {contentWidth() + 2 * horizontalPadding, height};
}

QSize SidebarModeButton::minimumSizeHint() const
{
    // A layout is never asked to squeeze the button below its whole content.
    return sizeHint();
}

QRect SidebarModeButton::iconRect() const
{
    // For example, width 120 and content 70 give left 25; a narrow button keeps at least the
    // padding of 10.
    const int left = std::max(horizontalPadding, (width() - contentWidth()) / 2);
    return {left, (height() - iconSize) / 2, iconSize, iconSize};
}

QRect SidebarModeButton::textRect() const
{
    const int left = iconRect().right() + 1 + iconGap;
    // Only half the padding is kept on the right, and the width is clamped to 0.
    return {left, 0, std::max(0, width() - left - horizontalPadding / 2), height()};
}

void SidebarModeButton::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const bool chosen = isChecked();
    // The half-pixel inset puts the one-pixel edge on pixel centres inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(frame, cornerRadius, cornerRadius);
    // Chosen is filled with the highlight; otherwise pressed or hovered gets Midlight; otherwise
    // there is no fill.
    if (chosen) {
        painter.fillPath(outline, colours.color(QPalette::Highlight));
    } else if (isDown() || underMouse()) {
        painter.fillPath(outline, colours.color(QPalette::Midlight));
    }
    if (!chosen) {
        // An edge that shows on light and dark windows alike: the label's colour
        // faded into the window's.
        const QColor text = colours.color(QPalette::ButtonText);
        const QColor window = colours.color(QPalette::Window);
        // For example, black text on a white window gives 0.35·0 + 0.65·1 = 0.65 grey.
        const qreal share = 0.35;
        const QColor edge = QColor::fromRgbF(text.redF() * share + window.redF() * (1 - share),
                                             text.greenF() * share + window.greenF() * (1 - share),
                                             text.blueF() * share + window.blueF() * (1 - share));
        painter.setPen(QPen(edge, 1));
        painter.drawPath(outline);
    }
    const QColor ink = chosen
                           ? colours.color(QPalette::HighlightedText)
                           : colours.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);

    // The symbol takes the label's colour: its own shape filled with the ink.
    painter.drawPixmap(
        iconRect().topLeft(),
        MaskTint::tinted(SymbolIcons::icon(m_symbol).pixmap(QSize(iconSize, iconSize), devicePixelRatioF()), ink));

    const QFont font = labelFont();
    painter.setFont(font);
    painter.setPen(ink);
    const QRect area = textRect();
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(text(), Qt::ElideRight, area.width()));

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // Inset 2 so the focus frame sits inside the rounded outline.
        focus.rect = rect().adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}
