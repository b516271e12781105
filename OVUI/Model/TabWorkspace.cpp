#include "OVUI/Model/TabWorkspace.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVMonitor/ServerMonitor.h"

#include <algorithm>
#include <iterator>

TabWorkspace::TabWorkspace(QObject* parent) : QObject(parent) {}

TabWorkspace::~TabWorkspace() = default;

// --- Opening and closing -----------------------------------------------------------

void TabWorkspace::open(std::shared_ptr<TerminalTab> tab, const SSHCommandBuilder& builder)
{
    TabRecord record;
    record.tab = std::move(tab);
    // Made before the list announces the tab, so the sidebar finds the browser of
    // the tab it is told to show.
    if (const TerminalTab::Target::SSH* ssh = record.tab->target().sshTarget()) {
        record.browser = std::make_shared<FileBrowserModel>(record.tab->connection(), builder);
        record.monitor = std::make_shared<ServerMonitor>(record.tab->connection());
        record.editors = TabEditors::forTab(record.browser, TabSessionKey::of(ssh->session, ssh->isSaved),
                                            m_openTabEditors);
    } else {
        record.editors = std::make_shared<TabEditors>();
    }
    const std::shared_ptr<TerminalTab> opened = record.tab;
    m_records.append(std::move(record));
    emit tabsChanged();
    setSelectedTabID(opened->id());
    opened->connect();
}

void TabWorkspace::closeTab(const QUuid& tabID)
{
    // A copy: the caller's id may live in a view the list change rebuilds.
    const QUuid id = tabID;
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    // Out of the list first, so no view shows the parts while they end.
    const TabRecord record = m_records.takeAt(index);
    emit tabsChanged();
    record.editors->tabClosed();
    if (record.browser)
        record.browser->disconnect();
    record.tab->close();
    keepEditorsOfClosedTab(record.editors);

    if (m_selectedTabID != id)
        return;
    if (m_records.isEmpty())
        setSelectedTabID(std::nullopt);
    else
        setSelectedTabID(m_records[std::min(index, m_records.size() - 1)].id());
}

void TabWorkspace::closeOtherTabs(const QUuid& keptID)
{
    const QList<std::shared_ptr<TerminalTab>> snapshot = tabs();
    for (const std::shared_ptr<TerminalTab>& tab : snapshot) {
        if (tab->id() != keptID)
            closeTab(tab->id());
    }
}

void TabWorkspace::closeAllForShutdown()
{
    for (const TabRecord& record : std::as_const(m_records)) {
        if (record.browser)
            record.browser->disconnect();
    }
    for (const TabRecord& record : std::as_const(m_records))
        record.tab->close();
}

void TabWorkspace::keepEditorsOfClosedTab(std::shared_ptr<TabEditors> editors)
{
    std::erase_if(m_closedTabEditors, [](const std::shared_ptr<TabEditors>& kept) { return kept->isEmpty(); });
    // The windows stay open without their browser (they save through another open
    // tab of the same session, or say that they cannot); the registry stays with
    // them until the last one closes.
    if (editors && !editors->isEmpty())
        m_closedTabEditors.push_back(std::move(editors));
}

// --- The quit question -------------------------------------------------------------

int TabWorkspace::activeConnectionCount() const
{
    return int(std::count_if(m_records.cbegin(), m_records.cend(),
                             [](const TabRecord& record) { return record.tab->state().isActive(); }));
}

bool TabWorkspace::hasUnsavedWork() const
{
    for (const TabRecord& record : m_records) {
        if (record.editors->hasUnsavedEdits())
            return true;
        if (record.browser && record.browser->transfers().hasActive())
            return true;
    }
    return std::any_of(m_closedTabEditors.cbegin(), m_closedTabEditors.cend(),
                       [](const std::shared_ptr<TabEditors>& editors) { return editors->hasUnsavedEdits(); });
}

std::vector<UnsavedText> TabWorkspace::unsavedTexts() const
{
    std::vector<UnsavedText> texts;
    const auto collect = [&texts](const TabEditors& editors) {
        std::vector<UnsavedText> more = editors.unsavedTexts();
        std::move(more.begin(), more.end(), std::back_inserter(texts));
    };
    for (const TabRecord& record : m_records)
        collect(*record.editors);
    for (const std::shared_ptr<TabEditors>& editors : m_closedTabEditors)
        collect(*editors);
    return texts;
}

void TabWorkspace::closeEditorsForQuit()
{
    // Copies: a closing window may end a registry's last entry.
    const QList<TabRecord> records = m_records;
    for (const TabRecord& record : records)
        record.editors->closeAllWithoutAsking();
    const std::vector<std::shared_ptr<TabEditors>> closed = m_closedTabEditors;
    for (const std::shared_ptr<TabEditors>& editors : closed)
        editors->closeAllWithoutAsking();
}
