// The folder shown and its tree: loads, preloading of expanded folders, and the
// children of a folder listed on demand.

#include "OVFiles/FileBrowserModel.h"

#include "OVFiles/BrowserTaskCount.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QLocale>

void FileBrowserModel::setExpanded(const QString& path, bool expanded)
{
    if (expanded)
        m_expandedPaths.insert(path);
    else
        m_expandedPaths.remove(path);
}

void FileBrowserModel::open(const QString& path)
{
    // A navigation replaces what is still loading: a load the server leaves
    // unanswered must not hold every later one behind it.
    m_pendingLoads.clear();
    if (m_loadCancel)
        m_loadCancel->cancel();
    enqueueLoad({path, false});
}

void FileBrowserModel::cancelLoading()
{
    m_pendingLoads.clear();
    if (m_loadCancel)
        m_loadCancel->cancel();
    m_childrenCancel->cancel();
    m_childrenCancel = std::make_shared<CancellationSource>();
    m_requestCancel->cancel();
    m_requestCancel = std::make_shared<CancellationSource>();
}

FileBrowserModel::RequestRunning::RequestRunning(Self model) : m_model(std::move(model))
{
    if (!m_model)
        return;
    ++m_model->m_requestsRunning;
    m_model->setLoading(true);
}

FileBrowserModel::RequestRunning::~RequestRunning()
{
    if (!m_model)
        return;
    --m_model->m_requestsRunning;
    m_model->setLoading(m_model->m_loadsRunning || m_model->m_requestsRunning > 0);
}

void FileBrowserModel::refreshAfterRequest()
{
    if (m_status.kind == FileBrowserStatus::Kind::ready)
        refresh();
}

QString FileBrowserModel::listingNoticeText(const QString& folder, size_t shown)
{
    return L(QStringLiteral("“%1$@” holds more entries than are shown: only the first %2$@ are listed."),
             SFTPClient::name(folder), QLocale().toString(qulonglong(shown)));
}

void FileBrowserModel::setListingNotice(const std::optional<QString>& notice)
{
    if (m_listingNotice == notice)
        return;
    m_listingNotice = notice;
    emit listingNoticeChanged();
}

SFTPWait FileBrowserModel::requestWait(const std::shared_ptr<CancellationSource>& cancel) const
{
    return SFTPWait{cancel ? cancel->token() : CancellationToken(), m_answerTimeout};
}

void FileBrowserModel::goUp()
{
    if (m_currentPath == QLatin1String("/"))
        return;
    open(SFTPClient::parent(m_currentPath));
}

void FileBrowserModel::goHome()
{
    open(m_homePath.isEmpty() ? QStringLiteral(".") : m_homePath);
}

void FileBrowserModel::refresh()
{
    if (m_currentPath.isEmpty())
        return;
    // One refresh waiting is enough.
    if (!m_pendingLoads.empty() && !m_pendingLoads.back().path && m_pendingLoads.back().keepExpansion)
        return;
    // The folder is read when the load starts: a navigation queued before this
    // refresh has moved it by then.
    enqueueLoad({std::nullopt, true});
}

void FileBrowserModel::enqueueLoad(PendingLoad load)
{
    m_pendingLoads.push_back(std::move(load));
    if (m_loadsRunning)
        return;
    m_loadsRunning = true;
    setLoading(true);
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
        const QString path = next.path.value_or(self->m_currentPath);
        if (path.isEmpty())
            continue;
        self->m_loadCancel = std::make_shared<CancellationSource>();
        auto loading = load(self, path, next.keepExpansion, self->requestWait(self->m_loadCancel));
        co_await std::move(loading);
    }
    if (!self)
        co_return;
    self->m_loadCancel = nullptr;
    self->m_loadsRunning = false;
    self->setLoading(self->m_requestsRunning > 0);
}

QCoro::Task<void> FileBrowserModel::load(Self self, QString path, bool keepExpansion, SFTPWait wait)
{
    const std::shared_ptr<SFTPClient> client = self->m_client;
    if (!client) {
        emit self->folderKept();
        co_return;
    }

    const SFTPListingLimits limits = self->m_listingLimits;
    QString resolved;
    std::optional<SFTPListing> listing;
    std::exception_ptr failure;
    try {
        auto resolving = WorkerPool::run([client, path, wait] { return client->realPath(path, wait); });
        resolved = co_await std::move(resolving);
        // Following links: a link to a folder is shown as that folder.
        auto inspecting = WorkerPool::run(
            [client, resolved, wait] { return client->attributes(resolved, true, wait); });
        const SFTPAttributes attributes = co_await std::move(inspecting);
        if (attributes.isDirectory()) {
            auto listing_ = WorkerPool::run(
                [client, resolved, wait, limits] { return client->listFolder(resolved, wait, limits); });
            listing = co_await std::move(listing_);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cancelled on purpose (a navigation replaced it, or the user stopped it):
    // nothing of it is shown.
    if (wait.cancel.isCancelled()) {
        emit self->folderKept();
        co_return;
    }
    if (failure) {
        emit self->folderKept();
        self->handle(failure, client);
        co_return;
    }
    if (!listing) {
        emit self->folderKept();
        self->setErrorText(L(QStringLiteral("“%@” is not a folder."), ByteNames::display(resolved)));
        co_return;
    }

    if (!keepExpansion)
        self->m_expandedPaths.clear();
    std::vector<FileNode::Ptr> rows = self->makeNodes(*listing);
    // The rows hold all of it now; the listing need not outlive them through the
    // preloads below.
    const bool truncated = listing->truncated;
    const size_t listed = listing->size();
    listing.reset();
    for (const FileNode::Ptr& row : rows) {
        if (!self->m_expandedPaths.contains(row->info.path))
            continue;
        auto preloading = preload(self, row, client, wait);
        co_await std::move(preloading);
        if (!self)
            co_return;
        if (wait.cancel.isCancelled()) {
            emit self->folderKept();
            co_return;
        }
    }
    if (resolved != QLatin1String("/"))
        rows.insert(rows.begin(), FileNode::parentLink(resolved));
    if (resolved != self->m_currentPath)
        self->resetSearchResults();
    self->m_rootNodes = std::move(rows);
    self->setCurrentPath(resolved);
    self->setListingNotice(truncated ? std::optional(listingNoticeText(resolved, listed)) : std::nullopt);
    ++self->m_generation;
    emit self->generationChanged();
}

QCoro::Task<void> FileBrowserModel::preload(Self self, FileNode::Ptr node, std::shared_ptr<SFTPClient> client,
                                            SFTPWait wait)
{
    std::optional<SFTPListing> listing;
    std::exception_ptr failure;
    try {
        const SFTPListingLimits limits = self->m_listingLimits;
        auto listing_ = WorkerPool::run(
            [client, path = node->info.path, wait, limits] { return client->listFolder(path, wait, limits); });
        listing = co_await std::move(listing_);
    } catch (...) {
        // Shown collapsed, without a message: the folder may have become unreadable.
        failure = std::current_exception();
    }
    if (!self || wait.cancel.isCancelled())
        co_return;
    if (failure) {
        // A server that does not answer does not answer the folder shown either.
        try {
            std::rethrow_exception(failure);
        } catch (const SFTPNotAnsweringError&) {
            self->handle(failure, client);
            co_return;
        } catch (...) {
        }
    }
    if (!listing) {
        self->m_expandedPaths.remove(node->info.path);
        co_return;
    }
    node->children = self->makeNodes(*listing);
    for (const FileNode::Ptr& child : *node->children) {
        if (!self->m_expandedPaths.contains(child->info.path))
            continue;
        auto preloading = preload(self, child, client, wait);
        co_await std::move(preloading);
        if (!self || wait.cancel.isCancelled())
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
    const std::shared_ptr<SFTPClient> client = self ? self->m_client : nullptr;
    if (!client)
        co_return false;
    const SFTPWait wait = self->requestWait(self->m_childrenCancel);
    const SFTPListingLimits limits = self->m_listingLimits;
    std::optional<SFTPListing> listing;
    std::exception_ptr failure;
    try {
        auto listing_ = WorkerPool::run(
            [client, path = node->info.path, wait, limits] { return client->listFolder(path, wait, limits); });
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
    node->children = self->makeNodes(*listing);
    if (listing->truncated)
        self->setErrorText(listingNoticeText(node->info.path, listing->size()));
    co_return true;
}

std::vector<FileNode::Ptr> FileBrowserModel::makeNodes(const SFTPListing& listing) const
{
    std::vector<FileNode::Ptr> nodes;
    nodes.reserve(listing.size());
    for (SFTPFileInfo entry : listing) {
        if (!m_showHidden && entry.name.startsWith(QLatin1Char('.')))
            continue;
        nodes.push_back(std::make_shared<FileNode>(std::move(entry), false));
    }
    return nodes;
}
