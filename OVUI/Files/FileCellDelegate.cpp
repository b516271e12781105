/*
 * Paints file tree rows by hand: the style draws only the row's background, then the icon, the
 * size in a smaller font at the right, and the name elided in its middle into the width left
 * between them. sizeHint keeps rows at least rowHeight tall.
 */
#include "OVUI/Files/FileCellDelegate.h"

#include "OVUI/Files/FileTreeModel.h"

#include <QApplication>
#include <QPainter>

void FileCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString name = opt.text;
    const QIcon icon = opt.icon;
    // The style draws the selection and hover backgrounds; the contents are ours.
    opt.text.clear();
    opt.icon = QIcon();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    const QRect area = opt.rect;
    // A 16 by 16 icon 2 pixels in from the left, its top 7 above the row's centre.
    const QRect iconRect(area.left() + 2, area.center().y() - 7, 16, 16);
    icon.paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);

    painter->save();
    const QString detail = index.data(FileTreeModel::DetailRole).toString();
    QFont small = opt.font;
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const QFontMetrics smallMetrics(small);
    const int detailWidth = detail.isEmpty() ? 0 : smallMetrics.horizontalAdvance(detail);
    // The size ends 8 pixels before the row's right edge; with a right edge at 299 and a 40-pixel
    // size it starts at 251.
    const QRect detailRect(area.right() - 8 - detailWidth, area.top(), detailWidth, area.height());
    if (!detail.isEmpty()) {
        painter->setFont(small);
        painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->drawText(detailRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, detail);
    }
    // With the row starting at 0 the icon ends at 17 and the name starts at 23.
    const int nameLeft = iconRect.right() + 1 + 5;
    const int nameRight = detail.isEmpty() ? area.right() - 4 : detailRect.left() - 6;
    // Clamped at zero so a row narrower than icon and size gives an empty name rect, not a
    // negative width.
    const QRect nameRect(nameLeft, area.top(), std::max(0, nameRight - nameLeft), area.height());
    QColor nameColor = opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    // The model's foreground colour applies only to unselected rows; selected rows keep the
    // highlighted text colour.
    if (!selected) {
        const QVariant foreground = index.data(Qt::ForegroundRole);
        if (foreground.canConvert<QBrush>())
            nameColor = foreground.value<QBrush>().color();
    }
    painter->setFont(opt.font);
    painter->setPen(nameColor);
    const QString shown = opt.fontMetrics.elidedText(name, Qt::ElideMiddle, nameRect.width());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter->restore();
}

QSize FileCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // For example a font 20 pixels high makes 24-pixel rows; smaller fonts stay at rowHeight.
    size.setHeight(std::max(rowHeight, option.fontMetrics.height() + 4));
    return size;
}
