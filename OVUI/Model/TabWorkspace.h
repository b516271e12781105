#pragma once

#include "OVSSH/SSHCommandBuilder.h"
#include "OVTerminal/TerminalTab.h"
#include "OVUI/Model/TabRecord.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

// The open tabs in strip order, one record per tab, and which one is selected.
// Opening a tab makes its parts (browser and monitor for an ssh tab) before
// anyone hears of it; closing it disconnects the browser, ends the terminal and
// drops the record. Editor windows outlive the tab that opened them: a closed
// tab's windows stay on screen until they close, save through another open tab
// of the same session, and the quit question still counts their edits. Main
// thread only.
//
// Observation: tabsChanged on every change of the list (open, close, move);
// selectedTabIDChanged only when the selection changes.
class TabWorkspace : public QObject {
    Q_OBJECT
public:
    explicit TabWorkspace(QObject* parent = nullptr);
    ~TabWorkspace() override;

    const QList<TabRecord>& records() const { return m_records; }
    QList<std::shared_ptr<TerminalTab>> tabs() const;
    const TabRecord* record(const QUuid& id) const;
    std::shared_ptr<TerminalTab> tab(const QUuid& id) const;

    const std::optional<QUuid>& selectedTabID() const { return m_selectedTabID; }
    void setSelectedTabID(const std::optional<QUuid>& id);
    const TabRecord* selectedRecord() const;
    std::shared_ptr<TerminalTab> selectedTab() const;
    FileBrowserModel* selectedFileBrowser() const;

    // Adds the configured tab at the end with its browser and monitor (ssh tabs,
    // over `builder`), selects it and starts it.
    void open(std::shared_ptr<TerminalTab> tab, const SSHCommandBuilder& builder);
    // Closes the tab with its browser and monitor; a closed selected tab passes
    // the selection to the tab that took its place, or the new last one.
    void closeTab(const QUuid& id);
    void closeOtherTabs(const QUuid& keptID);
    // Disconnects every browser and ends every terminal; the tabs stay listed.
    void closeAllForShutdown();

    // The neighbouring tab, wrapping around.
    void selectTabByOffset(int offset);
    // 1-based position; 9 is the last tab.
    void selectTabNumber(int number);
    // The strip's drop of one tab onto another.
    void moveTab(const QUuid& draggedID, const QUuid& targetID);
    void reconnectSelectedTab();
    // A tab of that session is running (connecting does not count).
    bool isConnected(const QUuid& sessionID) const;

    // What the quit question names: connecting or running tabs, and edited editor
    // windows (also those of closed tabs) or transfers under way.
    int activeConnectionCount() const;
    bool hasUnsavedWork() const;
    // What every edited editor window (also of closed tabs) would save now.
    std::vector<UnsavedText> unsavedTexts() const;
    // After the quit question: every editor window closes without asking.
    void closeEditorsForQuit();

signals:
    void tabsChanged();
    void selectedTabIDChanged();

private:
    qsizetype indexOf(const QUuid& id) const;
    void keepEditorsOfClosedTab(std::shared_ptr<TabEditors> editors);

    QList<TabRecord> m_records;
    std::optional<QUuid> m_selectedTabID;
    // Registries of closed tabs whose windows are still open.
    std::vector<std::shared_ptr<TabEditors>> m_closedTabEditors;
    // The registries of the open ssh tabs, where a window finds another tab of its
    // session.
    std::shared_ptr<TabEditors::OpenTabs> m_openTabEditors = std::make_shared<TabEditors::OpenTabs>();
};
