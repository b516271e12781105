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

    // The least heights of the rows; a larger font makes them taller.
    static constexpr int headerHeight = 26;
    static constexpr int folderHeight = 26;
    static constexpr int sessionHeight = 38;

    // The fonts of a group header and of a session's address line, made from the
    // list's font.
    static QFont headerFont(const QFont& font);
    static QFont captionFont(const QFont& font);

private:
    static QFont scaled(QFont font, qreal factor);

    // Room above a session's name and below its address line, and between them.
    static constexpr int sessionTop = 3;
    static constexpr int lineGap = 1;
    // Room above and below a folder's name, and below a header's title.
    static constexpr int folderPadding = 4;
    static constexpr int headerBottom = 2;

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
