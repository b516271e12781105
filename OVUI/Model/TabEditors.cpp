#include "OVUI/Model/TabEditors.h"

#include <algorithm>

OpenEditor* TabEditors::find(const QString& path) const
{
    const auto found = m_windows.find(path);
    return found == m_windows.end() ? nullptr : found->second;
}

void TabEditors::add(const QString& path, OpenEditor& editor)
{
    m_windows[path] = &editor;
}

void TabEditors::remove(const QString& path, const OpenEditor& editor)
{
    if (const auto found = m_windows.find(path); found != m_windows.end() && found->second == &editor)
        m_windows.erase(found);
}

bool TabEditors::hasUnsavedEdits() const
{
    return std::any_of(m_windows.cbegin(), m_windows.cend(),
                       [](const auto& entry) { return entry.second->hasUnsavedEdits(); });
}

void TabEditors::closeAllWithoutAsking()
{
    // A window removes itself while it closes: look each path up again.
    QList<QString> paths;
    for (const auto& entry : m_windows)
        paths.append(entry.first);
    for (const QString& path : paths) {
        if (OpenEditor* editor = find(path))
            editor->closeWithoutAsking();
    }
}
