/*
 * Paints and sizes the rows of the session list by asking the SessionListModel for each index's
 * row and branching on its kind: header, folder or session. sizeHint and paint share the same
 * spacing constants and font helpers, so a row is as tall as the lines paint puts in it. paint
 * lays a row out from left to right, moving an x cursor past the guides, chevron and icon, and
 * pulls the right edge in for the connection dot. Tinted icons and elided strings are kept in two
 * mutable hashes, which const painting fills and which are emptied whole once they reach their
 * bound.
 */
#include "OVUI/Sidebar/SidebarDelegate.h"

#include "OVUI/Model/AppModel.h"
#include "OVUI/Support/SessionColorPalette.h"
#include "OVModels/SessionIcon.h"
#include "OVUI/Sidebar/SessionListModel.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Support/MaskTint.h"
#include "OVUI/Support/SymbolIcons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

// The colour is taken by value, so the caller's colour keeps its alpha; alpha runs from 0 to 1,
// e.g. 0.45 for the guides.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Bounds on what the delegate's caches hold: beyond them they start again.
constexpr qsizetype kMostIcons = 256;
constexpr qsizetype kMostElided = 2048;

// A name is shown as it is stored: runs of spaces and tabs stay. Only a line
// break, which a one-line row cannot show, becomes a space.
QString oneLine(QString text)
{
    // Iterating by reference edits the copy in place, and each break character becomes exactly one
    // space, so "a\r\nb" becomes "a  b" with two spaces and the length never changes.
    for (QChar& c : text)
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return text;
}

// The segments are in canvas coordinates whose top lies overhang above the row. The clip lets only
// the row's own band of the guide columns show, so nothing spills onto the chevron, the icon or
// the neighbouring rows.
void drawGuides(QPainter* painter, const SidebarNode& node, const QRect& rect, const QColor& secondary)
{
    // The canvas reaches past the row so that the lines of neighbouring rows meet.
    const qreal h = rect.height() + 2 * TreeGuides::overhang;
    painter->save();
    painter->translate(rect.left(), rect.top() - TreeGuides::overhang);
    // For example, depth 2 and a 38-high row: the canvas is 50 high and the clip is 32 wide, from
    // y 6 to 44.
    painter->setClipRect(QRectF(0, TreeGuides::overhang, TreeGuides::columnWidth * node.depth(), rect.height()));
    painter->setPen(QPen(withAlpha(secondary, 0.45), 1));
    for (const QLineF& line : TreeGuides::segments(node, h))
        painter->drawLine(line.translated(0.5, 0.5));
    painter->restore();
}

}  // namespace

SidebarDelegate::SidebarDelegate(SessionListModel& model, QObject* parent) : QStyledItemDelegate(parent), m_model(model)
{
}

QPixmap SidebarDelegate::tinted(const QString& symbol, int size, const QColor& color, qreal ratio) const
{
    // The key holds the colour with its alpha (rgba64) and the device ratio, so the same symbol in
    // another tint or on another screen gets its own pixmap.
    const QString key = QStringLiteral("%1 %2 %3 %4").arg(symbol).arg(size).arg(color.rgba64()).arg(ratio);
    auto it = m_icons.constFind(key);
    if (it != m_icons.constEnd())
        return *it;
    // At the bound the whole hash is emptied rather than one entry evicted; the pixmap asked for
    // becomes the first entry again.
    if (m_icons.size() >= kMostIcons)
        m_icons.clear();
    return *m_icons.insert(key, MaskTint::tinted(SymbolIcons::icon(symbol).pixmap(QSize(size, size), ratio), color));
}

QString SidebarDelegate::elided(const QString& text, const QFont& font, int width) const
{
    // The font by its description and the text after a separator no text holds.
    QString key = font.key();
    key += QChar(0xFFFF);
    key += QString::number(width);
    key += QChar(0xFFFF);
    key += text;
    auto it = m_elided.constFind(key);
    if (it != m_elided.constEnd())
        return *it;
    if (m_elided.size() >= kMostElided)
        m_elided.clear();
    // The width is part of the key, so a column resized by one pixel measures its texts anew.
    return *m_elided.insert(key, QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
}

QFont SidebarDelegate::headerFont(const QFont& font)
{
    QFont header = scaled(font, 0.9);
    header.setBold(true);
    return header;
}

QFont SidebarDelegate::captionFont(const QFont& font)
{
    return scaled(font, 0.8);
}

// If neither the point size nor the pixel size is positive, the font comes back unchanged.
QFont SidebarDelegate::scaled(QFont font, qreal factor)
{
    // A desktop may size its font in pixels, which leaves no point size to scale.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0)
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * factor)));
    return font;
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // An index the model maps to no row gets zero height, and paint draws nothing for it.
    const SessionListModel::Row* row = m_model.rowAt(index);
    // Before the view has given the option a width, 200 stands in.
    const int width = option.rect.width() > 0 ? option.rect.width() : 200;
    if (!row)
        return {width, 0};
    // Each row as tall as the lines it draws in the list's font, whatever size the
    // desktop gives that font; the fixed heights are the least, so a small font
    // keeps the usual spacing.
    switch (row->kind) {
    case SessionListModel::RowKind::header:
        // For example, a header font 16 high gives 16 + 2 + 6 = 24, under 26, so the row stays 26;
        // a font 22 high gives 30.
        return {width, qMax(headerHeight, QFontMetrics(headerFont(option.font)).height() + headerBottom + 6)};
    case SessionListModel::RowKind::folder:
        return {width, qMax(folderHeight, QFontMetrics(option.font).height() + 2 * folderPadding)};
    case SessionListModel::RowKind::session:
        break;
    }
    // The name line, the gap and the caption line, padded by sessionTop above and below; e.g. 17 +
    // 1 + 14 = 32, plus 6 gives 38, the minimum itself.
    const int lines = QFontMetrics(option.font).height() + lineGap + QFontMetrics(captionFont(option.font)).height();
    return {width, qMax(sessionHeight, sessionTop + lines + sessionTop)};
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const SessionListModel::Row* row = m_model.rowAt(index);
    if (!row)
        return;
    AppModel& app = m_model.appModel();
    const QPalette& palette = option.palette;
    const QColor primary = palette.color(QPalette::WindowText);
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    // Content is inset 8 pixels on each side; the selection mark reaches 6 of them back out.
    const QRect rect = option.rect.adjusted(8, 0, -8, 0);
    // Pixmaps are made at the device's ratio so icons stay crisp on dense screens; 1.0 when the
    // painter has no device.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    // Each of the three exits below restores this one save before returning.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (row->kind == SessionListModel::RowKind::header) {
        painter->setFont(headerFont(option.font));
        painter->setPen(secondary);
        painter->drawText(rect.adjusted(0, 0, 0, -headerBottom), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                          m_model.headerTitle(row->header));
        painter->restore();
        return;
    }

    const SidebarState& sidebar = m_model.sidebar();
    // Only a row with an item can carry the mark, and only when it equals the sidebar's selection.
    if (row->item && sidebar.selection() == row->item) {
        QPainterPath mark;
        mark.addRoundedRect(QRectF(rect).adjusted(-6, 1, 6, -1), 6, 6);
        painter->fillPath(mark, withAlpha(primary, 0.12));
    }

    int x = rect.left();
    if (row->node) {
        drawGuides(painter, *row->node, rect, secondary);
        // One guide column per ancestor level moves the cursor right.
        x += int(TreeGuides::columnWidth) * row->node->depth();
    }

    if (row->kind == SessionListModel::RowKind::folder) {
        const bool expanded = sidebar.expandedFolders().contains(row->folder().id);
        // The chevron, turned down while the folder is open.
        const QPointF centre(x + 8, rect.center().y() + 0.5);
        painter->save();
        painter->translate(centre);
        // The path points right; a quarter turn about its centre points it down.
        painter->rotate(expanded ? 90 : 0);
        QPainterPath chevron;
        chevron.moveTo(-2, -4);
        chevron.lineTo(2, 0);
        chevron.lineTo(-2, 4);
        painter->setPen(QPen(secondary, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawPath(chevron);
        painter->restore();
        // Past the 16-wide chevron area and a gap of 6; later 18 covers the 16-pixel icon with a
        // pixel on each side.
        x += 16 + 6;
        const QPixmap folderIcon = tinted(QStringLiteral("folder"), 16, secondary, ratio);
        painter->drawPixmap(QRectF(x + 1, rect.center().y() - 7.5, 16, 16), folderIcon, folderIcon.rect());
        x += 18 + 6;
        painter->setPen(primary);
        const QRect textRect(x, rect.top(), rect.right() - x, rect.height());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          elided(oneLine(row->folder().name), option.font, textRect.width()));
        painter->restore();
        return;
    }

    const Session& session = row->session();
    // This falls back to the application palette, not the option's.
    const QColor tint = session.color ? SessionColorPalette::color(*session.color, palette)
                                      : QGuiApplication::palette().color(QPalette::Highlight);  // the accent
    const QString symbol = session.icon.value_or(SessionIcon::defaultName());
    const QPixmap icon = tinted(symbol, 16, tint, ratio);
    painter->drawPixmap(QRectF(x + 1, rect.center().y() - 8, 16, 16), icon, icon.rect());
    x += 18 + 8;

    int right = rect.right();
    if (app.workspace().isConnected(session.id)) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0x28, 0xCD, 0x41));
        painter->drawEllipse(QRectF(right - 8 - 7, rect.center().y() - 3.5, 7, 7));
        // The dot is 7 wide and 8 from the right edge; the name and subtitle then stop 8 before
        // it.
        right -= 8 + 7 + 8;
    }

    const int width = right - x;
    const QString name = oneLine(session.displayName());
    QFont nameFont = option.font;
    const QFontMetrics nameMetrics(nameFont);
    const int starSpace = session.isFavorite ? 16 : 0;
    // Room for the star is kept out of the elision width, so a cut name still leaves the star
    // visible; qMax keeps the width from going negative.
    const QString shownName = elided(name, nameFont, qMax(0, width - starSpace));
    const int nameTop = rect.top() + sessionTop;
    painter->setPen(primary);
    painter->setFont(nameFont);
    painter->drawText(QRect(x, nameTop, width, nameMetrics.height()), Qt::AlignLeft | Qt::TextSingleLine, shownName);
    if (session.isFavorite) {
        // Placed after the advance of the name as drawn, ellipsis included, plus 4.
        const int starX = x + nameMetrics.horizontalAdvance(shownName) + 4;
        const QPixmap star = tinted(QStringLiteral("star.fill"), 10,
                                    SessionColorPalette::color(SessionColor::yellow, palette), ratio);
        // Centred on the name line: (height − 10) / 2 below its top.
        painter->drawPixmap(QRectF(starX, nameTop + (nameMetrics.height() - 10) / 2.0, 10, 10), star, star.rect());
    }

    const QFont caption = captionFont(option.font);
    const QFontMetrics captionMetrics(caption);
    const QString folderPath = m_model.folderPath(*row);
    // The folder path and the target, joined by a middle dot; the target alone when the path is
    // empty.
    const QString subtitle = folderPath.isEmpty() ? session.target()
                                                  : folderPath + QStringLiteral(" \u00B7 ") + session.target();
    painter->setFont(caption);
    painter->setPen(secondary);
    painter->drawText(QRect(x, nameTop + nameMetrics.height() + lineGap, width, captionMetrics.height()),
                      Qt::AlignLeft | Qt::TextSingleLine, elided(oneLine(subtitle), caption, width));
    painter->restore();
}
