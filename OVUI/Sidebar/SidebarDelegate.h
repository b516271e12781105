#pragma once

#include <QFont>
#include <QHash>
#include <QPixmap>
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
    // The icon tinted in a colour, made once: the rows share a handful of them.
    QPixmap tinted(const QString& symbol, int size, const QColor& color, qreal ratio) const;
    // The text cut to the width with an ellipsis, remembered: a row painted again
    // (the next keystroke of a search mostly keeps the first rows) costs no new
    // measuring of its text.
    QString elided(const QString& text, const QFont& font, int width) const;

    SessionListModel& m_model;
    mutable QHash<QString, QPixmap> m_icons;
    mutable QHash<QString, QString> m_elided;
};
