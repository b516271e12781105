#pragma once

#include <QPointer>
#include <QWidget>

class TerminalTab;

// Holds one tab's terminal view with a small margin, painted in the terminal's
// margin colour (the theme's background, or the colour a program filled the screen
// with) so the margin looks like part of the terminal. A terminal
// view sits in at most one container; the container never owns it: the tab deletes
// it with its session, and keeps it (with its child) while no container shows it.
class TerminalContainerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int leadingMargin = 12;
    static constexpr int trailingMargin = 8;
    static constexpr int topMargin = 6;
    static constexpr int bottomMargin = 6;

    explicit TerminalContainerView(QWidget* parent = nullptr);
    ~TerminalContainerView() override;

    // Makes `view` the content, taking it out of any other container. Does nothing
    // when it is already here.
    void attach(QWidget* view);
    QWidget* content() const { return m_content && m_content->parentWidget() == this ? m_content.data() : nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The margin looks like part of the terminal, so it acts like it: a press there
    // (and the drag it starts) goes to the view, which puts it on the nearest cell.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void forward(QMouseEvent* event);

    QPointer<QWidget> m_content;
};

// The terminal area's view of one tab: makes a container for the tab's terminal
// view (made for the tab when it has none, TerminalTabView) and gives that view the
// keyboard focus once the container is on screen.
// The terminal area makes a new one whenever the selected tab changes.
struct TerminalViewRepresentable {
    QPointer<TerminalTab> tab;

    TerminalContainerView* makeView(QWidget* parent = nullptr) const;
    // Puts the tab's view back into the container when something took it away.
    void updateView(TerminalContainerView* container) const;
};
