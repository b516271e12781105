/*
 * Draws the editor's section strip: SectionTabs builds one SectionTab per section with a divider
 * between neighbours, and keeps which section is selected. A click on a tab calls setSelection,
 * which refreshes every tab's selected flag and the dividers' visibility, then emits
 * selectionChanged. Each tab paints its own rounded background, whose opacity depends on whether
 * it is selected or hovered. Tab texts are set by retranslate, which runs whenever the language
 * changes.
 */
#include "OVUI/Editor/SectionTabs.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVUI/Editor/SessionEditorState.h"

#include <algorithm>

#include <QBoxLayout>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>

namespace {

// The text colour at the given alpha, so tints and the strip's backdrop follow the palette in
// light and dark themes.
QColor primaryAt(const QPalette& palette, qreal opacity)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(float(opacity));
    return color;
}

}  // namespace

SectionTab::SectionTab(QWidget* parent) : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SectionTab::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

qreal SectionTab::backgroundOpacity() const
{
    if (m_selected)
        return 0.16;
    return m_hovering ? 0.06 : 0;
}

QSize SectionTab::sizeHint() const
{
    // Measured in the selected weight, so a tab does not widen when it is selected; e.g. text 60
    // px wide gives a 76 px hint, at least 28 px high.
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    return {metrics.horizontalAdvance(text()) + 16, std::max(28, metrics.height() + 8)};
}

void SectionTab::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SectionTab::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SectionTab::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Selection wins over hover (0.16 against 0.06); at zero nothing is filled.
    if (const qreal opacity = backgroundOpacity(); opacity > 0) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, primaryAt(palette(), opacity));
    }
    QFont font = this->font();
    font.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    // Every section can be opened: none is drawn in the faded look of a
    // disabled control; the open one stands out by its weight and background.
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        // Inset by half a pixel so the 1 px antialiased ring lies wholly inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
}

SectionTabs::SectionTabs(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    int i = 0;
    for (EditorSection section : EditorSections::allCases) {
        if (i > 0) {
            auto* divider = new QFrame(this);
            divider->setFrameShape(QFrame::VLine);
            divider->setFrameShadow(QFrame::Sunken);
            divider->setFixedHeight(16);
            QSizePolicy policy = divider->sizePolicy();
            // A hidden divider keeps its room, so the tabs do not shift when a selection hides it.
            policy.setRetainSizeWhenHidden(true);
            divider->setSizePolicy(policy);
            m_dividers[i - 1] = divider;
            layout->addWidget(divider, 0, Qt::AlignVCenter);
        }
        auto* tab = new SectionTab(this);
        tab->setObjectName(QStringLiteral("section-") + EditorSections::rawValue(section).toLower());
        connect(tab, &QAbstractButton::clicked, this, [this, section] { setSelection(section); });
        // Stored by position in allCases but read back as m_tabs[int(section)], so allCases must
        // list the sections in their numeric order.
        m_tabs[i] = tab;
        layout->addWidget(tab, 1);
        ++i;
    }
    // Also runs once at once, so the tabs get their texts here.
    L10nFollow::follow(this, [this] { retranslate(); });
    refresh();
}

void SectionTabs::retranslate()
{
    for (EditorSection section : EditorSections::allCases)
        m_tabs[int(section)]->setText(L(EditorSections::rawValue(section)));
}

void SectionTabs::setSelection(std::optional<EditorSection> section)
{
    // An unchanged selection emits nothing, so listeners see only real changes.
    if (m_selection == section)
        return;
    m_selection = section;
    refresh();
    emit selectionChanged(section);
}

void SectionTabs::refresh()
{
    for (EditorSection section : EditorSections::allCases)
        m_tabs[int(section)]->setSelected(m_selection == section);
    for (int i = 1; i < 3; ++i) {
        // Divider i-1 sits between tabs i-1 and i; e.g. selection 1 hides both dividers, selection
        // 0 hides only the first.
        const bool neighbourSelected = m_selection && (int(*m_selection) == i || int(*m_selection) == i - 1);
        m_dividers[i - 1]->setVisible(!neighbourSelected);
    }
}

void SectionTabs::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, primaryAt(palette(), 0.05));
}
