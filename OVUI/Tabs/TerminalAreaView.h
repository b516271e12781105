#pragma once

#include "OVTerminal/TerminalHostView.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class AppModel;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class ServerStatusBar;
class TabStripView;
class TerminalTab;

// The banner over the lower edge of a terminal whose session has ended, with the
// button that starts it again. Hidden while the tab is starting or running.
class DisconnectedBanner : public QWidget {
    Q_OBJECT
public:
    explicit DisconnectedBanner(std::shared_ptr<TerminalTab> tab, QWidget* parent = nullptr);

    // The banner's text for the tab's state; none when no banner shows.
    static std::optional<QString> text(const TerminalTab& tab);
    // The command that mends what ended the session, which the text names last:
    // the one that forgets a changed host key. The banner shows it whole on a line
    // of its own, never broken at its hyphens, for the user to select and copy.
    static std::optional<QString> remedy(const TerminalTab& tab);
    // Whether the text is the application's own account of what to do (a runtime
    // folder that no ssh may use): shown whole and selectable rather than cut, as
    // a long complaint of ssh's is.
    static bool showsWholeText(const TerminalTab& tab);

    // The text as the banner shows it: wrapped at `width` and cut to two lines,
    // the second ending in an ellipsis when more was left.
    static QString twoLines(const QString& text, const QFont& font, int width);
    static constexpr int maximumTextWidth = 420;
    // The room above and below the capsule, in the banner's own row.
    static constexpr int verticalGap = 6;

    QLabel* label() const { return m_label; }
    // The remedy's line; hidden when there is none.
    QLabel* remedyLabel() const { return m_remedy; }
    QPushButton* button() const { return m_button; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    std::shared_ptr<TerminalTab> m_tab;
    QLabel* m_icon = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_remedy = nullptr;
    QPushButton* m_button = nullptr;
};

// What the terminal area shows with no tab selected: a welcome panel with the
// two ways to start and the recently used sessions.
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStateView(AppModel& model, QWidget* parent = nullptr);

    QPushButton* newSessionButton() const { return m_newSession; }
    QPushButton* localTerminalButton() const { return m_localTerminal; }
    // One button per recent session, in the model's order.
    QList<QPushButton*> recentButtons() const;
    QLabel* recentHeading() const { return m_recentHeading; }

    void refreshRecent();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    AppModel& m_model;
    QPushButton* m_newSession = nullptr;
    QPushButton* m_localTerminal = nullptr;
    QLabel* m_recentHeading = nullptr;
    QWidget* m_recent = nullptr;
    QVBoxLayout* m_recentLayout = nullptr;
};

// The detail pane of the main window: the tab strip on top while tabs exist,
// then the selected tab's terminal with its ended-session banner, or the empty
// state when no tab is selected. It makes the terminal view of every tab of the
// workspace (TerminalTabView) as the tab appears.
class TerminalAreaView : public QWidget {
    Q_OBJECT
public:
    explicit TerminalAreaView(AppModel& model, QWidget* parent = nullptr);

    TabStripView* tabStrip() const { return m_strip; }
    EmptyStateView* emptyState() const { return m_empty; }
    TerminalContainerView* terminalContainer() const { return m_container; }
    DisconnectedBanner* banner() const { return m_banner; }
    bool showsEmptyState() const;
    // The selected ssh tab's status bar; none while monitoring is off.
    ServerStatusBar* statusBar() const;

private:
    void update();
    void updateStatusBar(const std::shared_ptr<TerminalTab>& tab);

    AppModel& m_model;
    TabStripView* m_strip = nullptr;
    QWidget* m_divider = nullptr;
    QStackedWidget* m_stack = nullptr;
    EmptyStateView* m_empty = nullptr;
    QWidget* m_terminalPage = nullptr;
    QPointer<TerminalContainerView> m_container;
    QPointer<DisconnectedBanner> m_banner;
    QPointer<QWidget> m_statusDivider;
    QPointer<ServerStatusBar> m_statusBar;
    std::optional<QUuid> m_shownTab;
};
