/*
 * Finds records by tab id and answers the workspace's lookups, selection moves and strip
 * reordering. Every lookup goes through indexOf, a linear scan, so an id that is not listed yields
 * -1, a null pointer or an empty shared pointer rather than failing. The selection is kept as an
 * optional id, not an index, and selectedRecord resolves it on each call, so after a move it
 * follows the tab rather than its position. moveTab emits tabsChanged; setSelectedTabID emits
 * selectedTabIDChanged only when the stored value really changes.
 */
#include "OVUI/Model/TabWorkspace.h"

#include "OVPlatform/Core/AssignChanged.h"

#include <algorithm>

// --- Lookup --------------------------------------------------------------------------

qsizetype TabWorkspace::indexOf(const QUuid& id) const
{
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (m_records[i].id() == id)
            return i;
    }
    // -1 stands for "not listed"; every caller tests for index < 0.
    return -1;
}

QList<std::shared_ptr<TerminalTab>> TabWorkspace::tabs() const
{
    QList<std::shared_ptr<TerminalTab>> list;
    list.reserve(m_records.size());
    for (const TabRecord& record : m_records)
        list.append(record.tab);
    return list;
}

const TabRecord* TabWorkspace::record(const QUuid& id) const
{
    const qsizetype index = indexOf(id);
    // The pointer points into m_records, so it holds only until the list next changes (an open, a
    // close or a move).
    return index < 0 ? nullptr : &m_records[index];
}

std::shared_ptr<TerminalTab> TabWorkspace::tab(const QUuid& id) const
{
    const TabRecord* found = record(id);
    return found ? found->tab : nullptr;
}

const TabRecord* TabWorkspace::selectedRecord() const
{
    return m_selectedTabID ? record(*m_selectedTabID) : nullptr;
}

std::shared_ptr<TerminalTab> TabWorkspace::selectedTab() const
{
    const TabRecord* selected = selectedRecord();
    return selected ? selected->tab : nullptr;
}

FileBrowserModel* TabWorkspace::selectedFileBrowser() const
{
    const TabRecord* selected = selectedRecord();
    return selected ? selected->browser.get() : nullptr;
}

bool TabWorkspace::isConnected(const QUuid& sessionID) const
{
    return std::any_of(m_records.cbegin(), m_records.cend(), [&](const TabRecord& record) {
        // A tab whose session() is empty never counts, whatever its state.
        const std::optional<Session> session = record.tab->session();
        return session && session->id == sessionID && record.tab->state().kind == TerminalTab::State::Kind::running;
    });
}

// --- Selecting and arranging -----------------------------------------------------------

void TabWorkspace::setSelectedTabID(const std::optional<QUuid>& id)
{
    // Told only on a change: the sidebar turns its page to the newly selected
    // tab's files (an ssh tab) or to the sessions (a local tab, or none).
    if (assignChanged(m_selectedTabID, id))
        emit selectedTabIDChanged();
}

void TabWorkspace::selectTabByOffset(int offset)
{
    if (m_records.isEmpty())
        return;
    // Example with four tabs: selected index 0 and offset -1 give ((-1 % 4) + 4) % 4 = 3, the last
    // tab; index 3 and offset 6 give (9 % 4 + 4) % 4 = 1.
    const qsizetype count = m_records.size();
    // With no selection, or a selected id that is no longer listed, the step counts from the first
    // tab.
    qsizetype current = m_selectedTabID ? indexOf(*m_selectedTabID) : 0;
    if (current < 0)
        current = 0;
    // Offsets beyond one round still land inside the strip.
    const qsizetype next = ((current + offset) % count + count) % count;
    setSelectedTabID(m_records[next].id());
}

void TabWorkspace::selectTabNumber(int number)
{
    if (m_records.isEmpty())
        return;
    // Any number other than 9 is taken as a plain position: number 3 with two tabs gives index 2,
    // which is out of range, and the selection stays as it is.
    const qsizetype position = number == 9 ? m_records.size() : number;
    const qsizetype index = position - 1;
    if (index < 0 || index >= m_records.size())
        return;
    setSelectedTabID(m_records[index].id());
}

void TabWorkspace::moveTab(const QUuid& draggedID, const QUuid& targetID)
{
    if (draggedID == targetID)
        return;
    const qsizetype from = indexOf(draggedID);
    const qsizetype to = indexOf(targetID);
    if (from < 0 || to < 0)
        return;
    // QList::move puts the dragged record at the target's index: dropping A onto C in [A, B, C]
    // gives [B, C, A]. The selection keeps its id, so it is not told.
    m_records.move(from, to);
    emit tabsChanged();
}

void TabWorkspace::reconnectSelectedTab()
{
    // Without a selection, or with a selected id no longer listed, nothing happens.
    if (const std::shared_ptr<TerminalTab> selected = selectedTab())
        selected->reconnect();
}
