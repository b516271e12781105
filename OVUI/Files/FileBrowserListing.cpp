// The folder shown and its tree: loads, preloading of expanded folders, and the
// children of a folder listed on demand.

#include "OVUI/Files/FileBrowserModel.h"

#include "OVUI/Files/BrowserTaskCount.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/WorkerPool.h"

// Only records the path; nothing is listed here. load and preload read the set to decide which
// rows get their children before the tree is shown, and a load without keepExpansion empties it.
void FileBrowserModel::setExpanded(const QString& path, bool expanded)
{
    if (expanded)
        m_expandedPaths.insert(path);
    else
        m_expandedPaths.remove(path);
}

void FileBrowserModel::open(const QString& path)
{
    enqueueLoad({path, false});
}

void FileBrowserModel::goUp()
{
    if (m_currentPath == QLatin1String("/"))
        return;
    // At the root nothing happens; otherwise the parent folder is loaded like any other
    // navigation, through the queue.
    open(SFTPClient::parent(m_currentPath));
}

void FileBrowserModel::goHome()
{
    // With no home known yet, "." is asked for, and load resolves it through realPath like any
    // other path.
    open(m_homePath.isEmpty() ? QStringLiteral(".") : m_homePath);
}

void FileBrowserModel::refresh()
{
    // With no folder shown yet there is nothing to reload.
    if (m_currentPath.isEmpty())
        return;
    // The folder is read when the load starts: a navigation queued before this
    // refresh has moved it by then.
    enqueueLoad({std::nullopt, true});
}

void FileBrowserModel::enqueueLoad(PendingLoad load)
{
    // Every request goes to the back of the queue; only a call made while nothing runs starts
    // runLoads, so a call during a load just waits its turn.
    m_pendingLoads.push_back(std::move(load));
    if (m_loadsRunning)
        return;
    m_loadsRunning = true;
    setLoading(true);
    // runLoads gets a Self rather than this and tests it after every await, because the model may
    // be gone by then.
    QCoro::Task<void> running = runLoads(Self(this));
    Q_UNUSED(running);  // runs on by itself; it checks the model after every await
}

QCoro::Task<void> FileBrowserModel::runLoads(Self self)
{
    BrowserTaskCount counted;
    // One load at a time, in the order asked for: each sees what the one before
    // it showed, and the last one asked for decides what stays.
    while (self && !self->m_pendingLoads.empty()) {
        const PendingLoad next = self->m_pendingLoads.front();
        self->m_pendingLoads.pop_front();
        // A refresh carries no path and takes the folder current when it is dequeued: open("/a")
        // followed by a refresh reloads "/a" once the first load has shown it.
        const QString path = next.path.value_or(self->m_currentPath);
        // An empty path means no folder has been shown yet, so that entry is skipped.
        if (path.isEmpty())
            continue;
        auto loading = load(self, path, next.keepExpansion);
        co_await std::move(loading);
    }
    // A gone model is not touched. Loading ends only when the queue was found empty, so a load
    // queued during the last await is still run by this loop.
    if (!self)
        co_return;
    self->m_loadsRunning = false;
    self->setLoading(false);
}

QCoro::Task<void> FileBrowserModel::load(Self self, QString path, bool keepExpansion)
{
    // The client is taken once: a reconnection that replaces m_client mid-load leaves this load on
    // the old one, and handle() is told which client failed.
    const std::shared_ptr<SFTPClient> client = self->m_client;
    if (!client)
        co_return;

    QString resolved;
    std::optional<std::vector<SFTPFileInfo>> listing;
    std::exception_ptr failure;
    try {
        auto resolving = WorkerPool::run([client, path] { return client->realPath(path); });
        resolved = co_await std::move(resolving);
        // Following links: a link to a folder is shown as that folder.
        auto inspecting = WorkerPool::run([client, resolved] { return client->attributes(resolved, true); });
        const SFTPAttributes attributes = co_await std::move(inspecting);
        // Something that is not a folder, after links are followed, leaves listing empty and is
        // reported below as not a folder rather than as a server error.
        if (attributes.isDirectory()) {
            auto listing_ = WorkerPool::run([client, resolved] { return client->list(resolved); });
            listing = co_await std::move(listing_);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        self->handle(failure, client);
        co_return;
    }
    if (!listing) {
        self->setErrorText(L(QStringLiteral("“%@” is not a folder."), ByteNames::display(resolved)));
        co_return;
    }

    // A navigation forgets every expanded folder; a refresh keeps them so the tree comes back as
    // it was.
    if (!keepExpansion)
        self->m_expandedPaths.clear();
    std::vector<FileNode::Ptr> rows = self->makeNodes(*listing);
    for (const FileNode::Ptr& row : rows) {
        if (!self->m_expandedPaths.contains(row->info.path))
            continue;
        // Expanded rows are preloaded one after another before anything is shown, so the new tree
        // appears whole in a single generation.
        auto preloading = preload(self, row, client);
        co_await std::move(preloading);
        if (!self)
            co_return;
    }
    // The parent link is added after preloading, so it is never looked up as an expanded path; the
    // root gets none.
    if (resolved != QLatin1String("/"))
        rows.insert(rows.begin(), FileNode::parentLink(resolved));
    // Search results belong to the folder they were made in, so only a change of folder clears
    // them.
    if (resolved != self->m_currentPath)
        self->resetSearchResults();
    self->m_rootNodes = std::move(rows);
    self->setCurrentPath(resolved);
    // The panel compares this number in reloadIfNeeded to tell a new tree from one it already
    // shows.
    ++self->m_generation;
    emit self->generationChanged();
}

QCoro::Task<void> FileBrowserModel::preload(Self self, FileNode::Ptr node, std::shared_ptr<SFTPClient> client)
{
    std::optional<std::vector<SFTPFileInfo>> listing;
    try {
        auto listing_ = WorkerPool::run([client, path = node->info.path] { return client->list(path); });
        listing = co_await std::move(listing_);
    } catch (...) {
        // Shown collapsed, without a message: the folder may have become unreadable.
    }
    if (!self)
        co_return;
    if (!listing) {
        // Dropped from the set so later loads do not try it again until it is expanded anew.
        self->m_expandedPaths.remove(node->info.path);
        co_return;
    }
    // Depth-first and one folder at a time: an expanded child below an expanded folder is listed
    // before the next sibling.
    node->children = self->makeNodes(*listing);
    for (const FileNode::Ptr& child : *node->children) {
        if (!self->m_expandedPaths.contains(child->info.path))
            continue;
        auto preloading = preload(self, child, client);
        co_await std::move(preloading);
        if (!self)
            co_return;
    }
}

QCoro::Task<bool> FileBrowserModel::loadChildren(FileNode::Ptr node)
{
    return loadChildrenTask(Self(this), std::move(node));
}

QCoro::Task<bool> FileBrowserModel::loadChildrenTask(Self self, FileNode::Ptr node)
{
    BrowserTaskCount counted;
    // Without a client the call yields false and nothing is listed.
    const std::shared_ptr<SFTPClient> client = self ? self->m_client : nullptr;
    if (!client)
        co_return false;
    std::optional<std::vector<SFTPFileInfo>> listing;
    std::exception_ptr failure;
    try {
        auto listing_ = WorkerPool::run([client, path = node->info.path] { return client->list(path); });
        listing = co_await std::move(listing_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        self->handle(failure, client);
        co_return false;
    }
    // Unlike preload, a failure here goes through handle() and the node keeps its children as they
    // were.
    node->children = self->makeNodes(*listing);
    co_return true;
}

std::vector<FileNode::Ptr> FileBrowserModel::makeNodes(const std::vector<SFTPFileInfo>& entries) const
{
    std::vector<FileNode::Ptr> nodes;
    nodes.reserve(entries.size());
    for (const SFTPFileInfo& entry : entries) {
        // Dot names are dropped while hidden files are off; the setting is read at every listing,
        // so the refresh from setShowHidden applies it.
        if (!m_showHidden && entry.name.startsWith(QLatin1Char('.')))
            continue;
        nodes.push_back(std::make_shared<FileNode>(entry, false));
    }
    return nodes;
}
