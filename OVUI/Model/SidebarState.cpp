#include "OVUI/Model/SidebarState.h"

SidebarState::SidebarState(QObject* parent) : QObject(parent) {}

void SidebarState::setSearchText(const QString& text)
{
    if (m_searchText != text) {
        m_searchText = text;
        emit searchTextChanged();
    }
    if (!text.isEmpty() && m_mode == SidebarMode::files)
        setMode(SidebarMode::sessions);
}

void SidebarState::setMode(SidebarMode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit modeChanged();
}

void SidebarState::setSelection(const std::optional<SidebarItem>& item)
{
    if (m_selection == item)
        return;
    m_selection = item;
    emit selectionChanged();
}

void SidebarState::setExpandedFolders(const QSet<QUuid>& folders)
{
    if (m_expandedFolders == folders)
        return;
    m_expandedFolders = folders;
    emit expandedFoldersChanged();
}
