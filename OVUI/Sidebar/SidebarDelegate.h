#pragma once

#include <QStyledItemDelegate>

class SessionListModel;

// Draws the rows of the session list: group headers, folder rows with chevron
// and guides, session rows with icon, name, favourite star, subtitle and the
// green dot of a running connection. The selection is shown by our own mark
// only; the style's highlight is never drawn. Every name is drawn as plain text.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SidebarDelegate(SessionListModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int headerHeight = 26;
    static constexpr int folderHeight = 26;
    static constexpr int sessionHeight = 38;

private:
    SessionListModel& m_model;
};
