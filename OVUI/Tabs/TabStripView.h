#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>

class AppModel;
class QHBoxLayout;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;
class TerminalTab;

// A small indeterminate spinner for tabs that are starting or connecting.
class TabSpinner : public QWidget {
    Q_OBJECT
public:
    explicit TabSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_timer = 0;
    int m_angle = 0;
};

// One tab of the strip: state mark, title and close button. It changes nothing
// itself: clicks, drops and menu commands go to the model or the tab.
class TabButton : public QWidget {
    Q_OBJECT
public:
    TabButton(AppModel& model, std::shared_ptr<TerminalTab> tab, QWidget* parent = nullptr);

    QUuid tabID() const { return m_id; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    QLabel* titleLabel() const { return m_title; }
    QToolButton* closeButton() const { return m_close; }
    // The symbol the state mark shows; empty while the spinner runs.
    QString stateSymbol() const { return m_symbol; }
    // The tab's context menu as it would open now; the caller owns it.
    QMenu* makeContextMenu(QWidget* parent);
    // Takes the hover look when the pointer is over the tab and drops it otherwise,
    // for the moments when no enter or leave comes.
    void followPointer();
    // The drop of a plain-text payload onto this tab; false when refused.
    bool dropText(const QString& text);

    static constexpr int maximumTitleWidth = 180;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refresh();
    void setHovering(bool hovering);
    void updateCloseVisibility();

    AppModel& m_model;
    std::shared_ptr<TerminalTab> m_tab;
    QUuid m_id;
    bool m_selected = false;
    bool m_hovering = false;
    QPoint m_pressPosition;
    bool m_pressed = false;
    QString m_symbol;
    QWidget* m_indicator = nullptr;
    QLabel* m_icon = nullptr;
    TabSpinner* m_spinner = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_close = nullptr;
};

// The row of terminal tabs above the terminal, in the model's order, followed by
// the button that opens a local terminal.
class TabStripView : public QWidget {
    Q_OBJECT
public:
    explicit TabStripView(AppModel& model, QWidget* parent = nullptr);

    QList<TabButton*> tabButtons() const;
    TabButton* tabButton(const QUuid& id) const;
    QToolButton* newTerminalButton() const { return m_plus; }
    // Shown only while the tabs do not fit: they move the strip by about one tab.
    QToolButton* scrollBackButton() const { return m_scrollBack; }
    QToolButton* scrollForwardButton() const { return m_scrollForward; }
    // The part of the row that is on screen, in the row's coordinates.
    QRect visibleRowRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void updateSelection(bool scroll);
    void scrollToSelection();
    void scrollBy(int pixels);
    void updateScrollButtons();

    AppModel& m_model;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    QToolButton* m_plus = nullptr;
    QToolButton* m_scrollBack = nullptr;
    QToolButton* m_scrollForward = nullptr;
};
