#pragma once

#include <QStyledItemDelegate>

// Draws a file tree row: the 16-pixel icon, the name cut in its middle when the
// row is narrow, and the size right-aligned, which is never cut.
class FileCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 22;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
