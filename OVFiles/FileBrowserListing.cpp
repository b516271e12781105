// The folder shown and its tree: loads, preloading of expanded folders, and the
// children of a folder listed on demand.

#include "OVFiles/FileBrowserModel.h"

#include "OVFiles/BrowserTaskCount.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nLocale.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/IdleMemory.h"
#include "OVPlatform/Core/WorkerPool.h"

namespace {

// Making a large listing leaves its working buffers (the sort's keys, the arrays
// it outgrew) free but resident in the worker's arena: they are given back
// before the rows are made, so the rows do not come on top of them.
constexpr size_t kEntriesWorthReleasing = 20000;

// `shown`, the listing of the folder shown, is what a listing of the same folder
// becomes when nothing in it changed, and what it shares when little did.
std::shared_ptr<const SFTPListing> listFolder(const std::shared_ptr<SFTPClient>& client, const QString& path,
                                              const SFTPWait& wait, const SFTPListingLimits& limits,
                                              std::shared_ptr<const SFTPListing> shown = nullptr)
{
    std::shared_ptr<const SFTPListing> listing = client->relistFolder(path, std::move(shown), wait, limits);
    if (listing->size() >= kEntriesWorthReleasing)
        IdleMemory::releaseFreeHeap();
    return listing;
}

}  // namespace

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
             SFTPClient::name(folder), L10nLocale::current().toString(qulonglong(shown)));
}

QString FileBrowserModel::ListingNoticeWording::text() const
{
    return listingNoticeText(folder, shown);
}

std::optional<QString> FileBrowserModel::listingNotice() const
{
    if (!m_listingNotice)
        return std::nullopt;
    return listingNoticeText(m_listingNotice->folder, m_listingNotice->shown);
}

void FileBrowserModel::setListingNotice(const std::optional<ListingCut>& cut)
{
    if (m_listingNotice == cut)
        return;
    m_listingNotice = cut;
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
    std::shared_ptr<const SFTPListing> listing;
    std::shared_ptr<const SFTPListing> shown = self->m_rootNodes.listing();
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
                [client, resolved, wait, limits, shown] { return listFolder(client, resolved, wait, limits, shown); });
            listing = co_await std::move(listing_);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    shown.reset();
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
        self->setErrorText(LLater(QStringLiteral("“%@” is not a folder."), ByteNames::display(resolved)));
        co_return;
    }

    if (!keepExpansion)
        self->m_expandedPaths.clear();
    const bool truncated = listing->truncated;
    const size_t listed = listing->size();
    // The rows take the listing over: it is their only copy (shared with the rows
    // shown when the folder did not change, its storage shared when little did).
    // The ".." row is made with them, the first of their list.
    FileNode::List rows = self->makeNodes(std::move(listing), nullptr,
                                          resolved != QLatin1String("/") ? FileNode::parentLink(resolved) : nullptr);
    for (const FileNode::Ptr& row : rows) {
        // A row's path is made when asked for: not asked for when nothing is expanded.
        if (row->isParentLink || self->m_expandedPaths.isEmpty() || !self->m_expandedPaths.contains(row->path()))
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
    if (resolved != self->m_currentPath)
        self->resetSearchResults();
    self->m_rootNodes = std::move(rows);
    self->setCurrentPath(resolved);
    self->setListingNotice(truncated ? std::optional(ListingCut{resolved, listed}) : std::nullopt);
    ++self->m_generation;
    emit self->generationChanged();
}

QCoro::Task<void> FileBrowserModel::preload(Self self, FileNode::Ptr node, std::shared_ptr<SFTPClient> client,
                                            SFTPWait wait)
{
    std::shared_ptr<const SFTPListing> listing;
    std::exception_ptr failure;
    try {
        const SFTPListingLimits limits = self->m_listingLimits;
        auto listing_ = WorkerPool::run(
            [client, path = node->path(), wait, limits] { return listFolder(client, path, wait, limits); });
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
        self->m_expandedPaths.remove(node->path());
        co_return;
    }
    node->children = self->makeNodes(std::move(listing), node);
    for (const FileNode::Ptr& child : *node->children) {
        if (self->m_expandedPaths.isEmpty() || !self->m_expandedPaths.contains(child->path()))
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
    std::shared_ptr<const SFTPListing> listing;
    std::exception_ptr failure;
    try {
        auto listing_ = WorkerPool::run(
            [client, path = node->path(), wait, limits] { return listFolder(client, path, wait, limits); });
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
    const bool truncated = listing->truncated;
    const size_t listed = listing->size();
    node->children = self->makeNodes(std::move(listing), node);
    if (truncated)
        self->setErrorText(ListingNoticeWording{node->path(), listed});
    co_return true;
}

FileNode::List FileBrowserModel::makeNodes(std::shared_ptr<const SFTPListing> listing, const FileNode::Ptr& parent,
                                           FileNode::Ptr first) const
{
    const bool showHidden = m_showHidden;
    return FileNode::rows(
        std::move(listing),
        [showHidden](const SFTPListing& entries, size_t index) {
            return showHidden || !entries.name(index).startsWith(QLatin1Char('.'));
        },
        parent, std::move(first));
}
