/*
 * Each setter stores its field through assignChanged and emits that field's signal only when the
 * value really changed.
 */
#include "OVUI/Model/SidebarState.h"

#include "OVPlatform/Core/AssignChanged.h"

SidebarState::SidebarState(QObject* parent) : QObject(parent) {}

void SidebarState::setSearchText(const QString& text)
{
    if (assignChanged(m_searchText, text))
        emit searchTextChanged();
    // Checked even when the text is unchanged: any non-empty search on the files page moves to
    // sessions, and an empty one leaves the page as it is.
    if (!text.isEmpty() && m_mode == SidebarMode::files)
        setMode(SidebarMode::sessions);
}

void SidebarState::setMode(SidebarMode mode)
{
    if (assignChanged(m_mode, mode))
        emit modeChanged();
}

void SidebarState::setSelection(const std::optional<SidebarItem>& item)
{
    if (assignChanged(m_selection, item))
        emit selectionChanged();
}

void SidebarState::setExpandedFolders(const QSet<QUuid>& folders)
{
    if (assignChanged(m_expandedFolders, folders))
        emit expandedFoldersChanged();
}
