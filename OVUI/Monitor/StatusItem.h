#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SymbolLabel;

// The floating panel an item of the status bar opens above itself. It closes on
// a click outside it, like a menu.
class StatusPopover : public QFrame {
    Q_OBJECT
public:
    explicit StatusPopover(QWidget* parent = nullptr);

    // Replaces what the panel shows (the old content goes).
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // Places the panel above `anchor`, centred on it and kept on its screen, as
    // large as what it shows while the screen's free area has room.
    void showAbove(QWidget* anchor);

signals:
    void closed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitTo(const QRect& area);

    QVBoxLayout* m_layout = nullptr;
    QScrollArea* m_scroll = nullptr;
    QPointer<QWidget> m_content;
};

// One entry of the status bar: a symbol, a short text and an optional accessory,
// with a tooltip; a click opens its details in a popover, and the details follow
// the live figures while it is open.
class StatusItem : public QAbstractButton {
    Q_OBJECT
public:
    using DetailsBuilder = std::function<QWidget*()>;

    StatusItem(const QString& symbol, DetailsBuilder details, QWidget* accessory = nullptr, QWidget* parent = nullptr);

    // Outside text goes in as plain text; `tint` absent is the usual text colour.
    void setLabel(const QString& text, std::optional<QColor> tint = std::nullopt);
    QString label() const;
    const std::optional<QColor>& tint() const { return m_tint; }
    void setMinimumTextWidth(int width);
    // An empty symbol name shows no symbol.
    void setSymbol(const QString& symbol);
    QString symbol() const;

    bool isOpen() const { return m_popover && m_popover->isVisible(); }
    void setOpen(bool open);
    StatusPopover* popover() const { return m_popover; }
    // Builds the open popover's content again from the current figures.
    void refreshDetails();

    QLabel* textLabel() const { return m_text; }
    QWidget* accessory() const { return m_accessory; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTint();

    DetailsBuilder m_details;
    SymbolLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QWidget* m_accessory = nullptr;
    QPointer<StatusPopover> m_popover;
    std::optional<QColor> m_tint;
    bool m_hovered = false;
};
