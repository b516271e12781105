/*
 * Maps remote paths to one tab's open editor windows and ties an ssh tab's registry into a list of
 * open tabs that its workspace shares. forTab() lists a registry and tabClosed() unlists it.
 * connectedTabOfSameSession() and handOver() let a window move to another connected tab of its
 * session.
 */
#include "OVUI/Model/TabEditors.h"

#include "OVFiles/FileBrowserModel.h"

#include <algorithm>

TabSessionKey TabSessionKey::of(const Session& session, bool isSaved)
{
    // A library session compares by id alone; a typed-in one leaves the id empty, so it never
    // equals a library session even with the same host.
    if (isSaved)
        return {session.id, {}, {}, {}};
    return {std::nullopt, session.host, session.user, session.port};
}

std::shared_ptr<TabEditors> TabEditors::forTab(const std::shared_ptr<FileBrowserModel>& browser, TabSessionKey session,
                                               std::shared_ptr<OpenTabs> openTabs)
{
    auto registry = std::make_shared<TabEditors>();
    registry->m_browser = browser;
    registry->m_session = std::move(session);
    registry->m_openTabs = std::move(openTabs);
    if (registry->m_openTabs) {
        // Expired entries are pruned whenever a tab is added, so the shared list does not keep
        // growing with closed tabs.
        std::erase_if(*registry->m_openTabs, [](const std::weak_ptr<TabEditors>& tab) { return tab.expired(); });
        registry->m_openTabs->push_back(registry);
    }
    return registry;
}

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
    // A late remove from a window that was replaced or handed over leaves the window now under
    // that path registered.
    if (const auto found = m_windows.find(path); found != m_windows.end() && found->second == &editor)
        m_windows.erase(found);
}

bool TabEditors::hasUnsavedEdits() const
{
    return std::any_of(m_windows.cbegin(), m_windows.cend(),
                       [](const auto& entry) { return entry.second->hasUnsavedEdits(); });
}

std::vector<UnsavedText> TabEditors::unsavedTexts() const
{
    std::vector<UnsavedText> texts;
    for (const auto& entry : m_windows) {
        if (std::optional<UnsavedText> text = entry.second->unsavedText())
            texts.push_back(std::move(*text));
    }
    return texts;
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

void TabEditors::tabClosed()
{
    if (m_openTabs) {
        // Drops this registry and any expired entries in one pass.
        std::erase_if(*m_openTabs, [this](const std::weak_ptr<TabEditors>& tab) {
            const std::shared_ptr<TabEditors> listed = tab.lock();
            return !listed || listed.get() == this;
        });
    }
    // With its browser gone, this tab yields no client, so another registry's search skips it.
    m_browser.reset();
}

std::shared_ptr<TabEditors> TabEditors::connectedTabOfSameSession() const
{
    if (!m_session || !m_openTabs)
        return nullptr;
    for (const std::weak_ptr<TabEditors>& weak : *m_openTabs) {
        const std::shared_ptr<TabEditors> tab = weak.lock();
        // m_session is set here, so tabs without a session never match; gone tabs and this one are
        // skipped as well.
        if (!tab || tab.get() == this || tab->m_session != m_session)
            continue;
        const std::shared_ptr<FileBrowserModel> browser = tab->browser();
        const std::shared_ptr<SFTPClient> client = browser ? browser->client() : nullptr;
        if (client && !client->isClosed())
            return tab;
    }
    return nullptr;
}

bool TabEditors::handOver(const QString& path, OpenEditor& editor, TabEditors& other)
{
    // Refuses a move to itself, a window not registered here under the path, and a path the target
    // already holds.
    if (&other == this || find(path) != &editor || other.find(path))
        return false;
    remove(path, editor);
    other.add(path, editor);
    return true;
}
