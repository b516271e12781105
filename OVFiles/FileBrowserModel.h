#pragma once

#include "OVFiles/FileNode.h"
#include "OVFiles/FileRequests.h"
#include "OVFiles/TransferQueue.h"
#include "OVL10n/L10n.h"

#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPPutBack.h"
#include "OVSFTP/SFTPStoppedWrites.h"
#include "OVSSH/SSHCommandBuilder.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

class TabConnection;

// Where a file browser stands with its connection.
struct FileBrowserStatus {
    enum class Kind {
        waiting,     // no client: waiting for the tab's master connection, or idle
        connecting,  // the master is up; the SFTP child is being started
        ready,       // the client is open and the home folder known
        failed,      // connecting failed or the connection was lost
        // A request went unanswered for too long; the client is kept (a late
        // answer still counts) until the user reconnects the browser.
        notAnswering,
        // The SFTP channel broke (the server sent what the client must refuse,
        // such as a reply longer than any allowed): nothing more can travel on it,
        // so it is dropped until the user reconnects the browser.
        broken,
    };
    Kind kind = Kind::waiting;
    // failed, notAnswering, broken: why, kept as its English text and the error
    // behind it and worded by message() where it is shown, so that a panel showing
    // it follows a switch of the language as its buttons do.
    LaterText reason;
    // Described where the reason has "%@", or alone when the reason is empty.
    std::exception_ptr error;

    // What to show, in the language of the moment.
    QString message() const;

    static FileBrowserStatus waiting() { return {}; }
    static FileBrowserStatus connecting() { return {Kind::connecting, {}, {}}; }
    static FileBrowserStatus ready() { return {Kind::ready, {}, {}}; }
    static FileBrowserStatus failed(LaterText reason) { return {Kind::failed, std::move(reason), {}}; }
    static FileBrowserStatus failed(std::exception_ptr error) { return {Kind::failed, {}, std::move(error)}; }
    static FileBrowserStatus notAnswering(std::exception_ptr error)
    {
        return {Kind::notAnswering, {}, std::move(error)};
    }
    static FileBrowserStatus broken(LaterText reason, std::exception_ptr error)
    {
        return {Kind::broken, std::move(reason), std::move(error)};
    }
    bool operator==(const FileBrowserStatus&) const = default;
};

// The remote file browser of one ssh tab. It follows the tab through the tab's
// TabConnection (QtCore only, so the browser never needs the terminal's widgets):
// whenever the tab is active it waits for the tab's master connection, opens an
// SFTP client over it (ssh in multiplexing mode with the "sftp" subsystem),
// resolves the home folder and lists it. It keeps a lazily listed tree of the
// folder shown, searches the remote tree with find over the master, creates,
// renames and deletes entries, and turns uploads and downloads into items of its
// transfer queue.
//
// GUI thread only. Its waiting is done in coroutines that hold the model weakly;
// the client's blocking calls run on the worker pool. Folder loads run one after
// another in the order they were asked for, so a slow earlier load never replaces
// what a later one showed; a navigation (open, up, home) cancels the load still
// running and those still waiting instead of queueing behind them. Every request
// of a load waits at most answerTimeout() for its reply: one the server leaves
// unanswered (a FIFO that blocks it, a folder that never comes) turns the status
// to notAnswering, from which connect() replaces the browser's SFTP channel while
// the tab and its ssh stay as they are.
//
// Observation: each observed field has a change signal, emitted only when the value
// changes (the three requests: on every assignment; the error text: on every
// assignment of a text, so an error worded as the last is news too). The tree itself is not
// observed: each completed folder load raises `generation`.
class FileBrowserModel : public QObject {
    Q_OBJECT
public:
    static inline const QString showHiddenKey = QStringLiteral("fileBrowserShowHidden");
    static constexpr int searchLimit = 500;
    static constexpr std::chrono::milliseconds defaultAnswerTimeout = std::chrono::seconds(30);

    FileBrowserModel(TabConnection* connection, SSHCommandBuilder builder, QObject* parent = nullptr);
    ~FileBrowserModel() override;

    // ---- connection ----
    const FileBrowserStatus& status() const { return m_status; }
    // The open client; null while not connected. Shared with transfers and editors.
    std::shared_ptr<SFTPClient> client() const { return m_client; }
    // The connection of the tab the browser follows; null without a tab.
    TabConnection* connection() const;
    // The tab's session name without surrounding blanks, or its target when the
    // name is empty; empty without a tab.
    QString hostLabel() const;
    // Unique in the process and never reused.
    quint64 serial() const { return m_serial; }

    // Starts the connection unless one is being made.
    void connect();
    // Stops connecting, cancels every transfer, closes and drops the client. The
    // status, the paths and the tree are kept.
    void disconnect();
    // Brings the model in line with the tab's state; runs after every change of it.
    void syncWithTerminal();
    // Makes the browser ready with an already connected client, without a tab.
    void adoptClientForTesting(std::shared_ptr<SFTPClient> client);
    // Offers the kept copies of the client's server, as a connection does.
    void offerKeptCopiesForTesting();
    // How long a browser request waits for the server's reply; the client it opens
    // takes it as its default, so a transfer waits as long for each of its replies.
    std::chrono::milliseconds answerTimeout() const { return m_answerTimeout; }
    void setAnswerTimeout(std::chrono::milliseconds timeout) { m_answerTimeout = timeout; }
    void setListingLimitsForTesting(const SFTPListingLimits& limits) { m_listingLimits = limits; }

    // A failed browser operation: a lost connection (of the current client) drops
    // it and reconnects while the tab is active, a broken channel is dropped for
    // the user to reconnect, a cancellation is ignored, anything else becomes
    // `errorText`.
    void handle(std::exception_ptr error, const std::shared_ptr<SFTPClient>& usedClient = nullptr);

    // ---- listing ----
    const QString& currentPath() const { return m_currentPath; }
    const QString& homePath() const { return m_homePath; }
    bool isLoading() const { return m_isLoading; }
    qint64 generation() const { return m_generation; }
    bool showHidden() const { return m_showHidden; }
    // Every assignment stores the setting and reloads the folder.
    void setShowHidden(bool show);
    const FileNode::List& rootNodes() const { return m_rootNodes; }
    // Folders shown expanded; the outline adds and removes them.
    const QSet<QString>& expandedPaths() const { return m_expandedPaths; }
    void setExpanded(const QString& path, bool expanded);

    // Set while the folder shown holds more entries than a listing takes: says so,
    // and how many are shown, in the language of the moment.
    std::optional<QString> listingNotice() const;
    // The text of that notice for a folder.
    static QString listingNoticeText(const QString& folder, size_t shown);
    // The same, worded when shown.
    struct ListingNoticeWording {
        QString folder;
        size_t shown = 0;
        QString text() const;
    };

    void open(const QString& path);
    void goUp();
    void goHome();
    // Lists the folder shown again, keeping expanded folders; nothing before the
    // first folder was shown.
    void refresh();
    // Stops the loads running or waiting, the folders being listed on demand and
    // the requests the user started (making, renaming, deleting, the checks before
    // an upload); what is shown stays. `isLoading` is true while any of them runs.
    void cancelLoading();
    // Lists one folder's children on demand; true when they were filled in.
    QCoro::Task<bool> loadChildren(FileNode::Ptr node);

    // ---- messages and requests for the panel ----
    // The last error's text, worded now: an error is kept as its wording, so an
    // alert showing it can follow a switch of the language.
    std::optional<QString> errorText() const;
    const SharedWording& errorWording() const { return m_errorText; }
    // Words that stay as they are (a server's, a test's); nothing clears.
    void setErrorText(const std::optional<QString>& text);
    // Our own words (LaterText) or an error's (ErrorWording), worded where shown.
    template <TextWording Wording>
    void setErrorText(Wording wording)
    {
        setErrorWording(shareWording(std::move(wording)));
    }
    void setErrorWording(SharedWording wording);
    const std::optional<FileNotice>& notice() const { return m_notice; }
    void setNotice(const std::optional<FileNotice>& notice);
    const std::optional<FileNameRequest>& nameRequest() const { return m_nameRequest; }
    void setNameRequest(const std::optional<FileNameRequest>& request);
    const std::optional<FileDeleteRequest>& deleteRequest() const { return m_deleteRequest; }
    void setDeleteRequest(const std::optional<FileDeleteRequest>& request);
    const std::optional<FileOverwriteRequest>& overwriteRequest() const { return m_overwriteRequest; }
    // Offered once per run for each copy of an original that a stopped write left
    // on the browser's server, one at a time, when the browser connects.
    const std::optional<FileKeptCopyRequest>& keptCopyRequest() const { return m_keptCopyRequest; }
    // Clearing it offers the next one.
    void setKeptCopyRequest(const std::optional<FileKeptCopyRequest>& request);
    void setOverwriteRequest(const std::optional<FileOverwriteRequest>& request);

    // ---- create, rename, delete ----
    // Without a folder: the folder shown.
    void requestNewFolder(const std::optional<QString>& folder = std::nullopt);
    void requestNewFile(const std::optional<QString>& folder = std::nullopt);
    void requestRename(const SFTPFileInfo& entry);
    void requestDelete(const QList<SFTPFileInfo>& entries);
    // The name is trimmed and must be a single path component ("." and ".." are
    // not); a bad one is refused before anything reaches the server.
    void commitName(const FileNameRequest& request);
    // Removes the items in order, stopping at the first failure.
    void performDelete(const FileDeleteRequest& request);

    // ---- search ----
    bool isSearchVisible() const { return m_isSearchVisible; }
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    const QStringList& searchResults() const { return m_searchResults; }
    const std::optional<qsizetype>& searchIndex() const { return m_searchIndex; }
    bool isSearching() const { return m_isSearching; }
    // In the language of the moment, however long ago the search ended.
    std::optional<QString> searchMessage() const;
    // The outline that reveals search results; held weakly. It must implement
    // FileRevealing.
    void setRevealer(QObject* revealer) { m_revealer = revealer; }

    void toggleSearch();
    void closeSearch();
    // Searches, or moves to the next match when the same search already found some.
    void submitSearch();
    // Moves through the matches with wrap-around (-1 previous, +1 next).
    void showSearchResult(qsizetype offset);

    // ---- uploads and downloads ----
    TransferQueue& transfers() { return *m_transfers; }
    const TransferQueue& transfers() const { return *m_transfers; }
    // Local files and folders into a remote folder (without one: the folder shown),
    // asking first when any of them would replace a remote item. Each gets a row,
    // also when it cannot go (no connection, the check stopped), saying why.
    void upload(const QStringList& localPaths, const std::optional<QString>& folder = std::nullopt);
    // Remote entries into a local folder, each under a name free there and not
    // taken by another transfer.
    void download(const QList<SFTPFileInfo>& entries, const QString& localFolder);
    // One entry to an exact local destination.
    std::shared_ptr<TransferItem> enqueueDownload(const SFTPFileInfo& entry, const QString& destination,
                                                  TransferItem::Completion completion = {});
    // The local path to download `name` into `folder` under: the name itself when
    // nothing is there and nothing is reserved there, otherwise "base N.ext" (or
    // "name N") with N counting from 2. A server's name is made a local one first
    // (ByteNames::localName). Empty for a name that is not one safe path component.
    static QString uniqueLocalPath(const QString& folder, const QString& name);

    // Browser coroutines (loads, searches, edits, upload checks) still running in
    // this process; the application waits for none of them, tests wait for zero.
    static int runningTasks();

signals:
    void statusChanged();
    void currentPathChanged();
    // A load ended without changing the folder shown (it failed, found no folder or
    // was stopped): whatever shows the folder it was meant to reach (a typed path)
    // shows the current one again, so there is only ever one current folder.
    void folderKept();
    void homePathChanged();
    void isLoadingChanged();
    void listingNoticeChanged();
    void generationChanged();
    void showHiddenChanged();
    void nameRequestChanged();
    void deleteRequestChanged();
    void overwriteRequestChanged();
    void keptCopyRequestChanged();
    void errorTextChanged();
    void noticeChanged();
    void isSearchVisibleChanged();
    void searchTextChanged();
    void searchResultsChanged();
    void searchIndexChanged();
    void isSearchingChanged();
    void searchMessageChanged();

private:
    using Self = QPointer<FileBrowserModel>;
    struct PendingLoad {
        std::optional<QString> path;  // none: the folder shown when the load starts
        bool keepExpansion = false;
    };

    void setStatus(const FileBrowserStatus& status);
    void setClient(std::shared_ptr<SFTPClient> client);
    void dropClient();
    void setCurrentPath(const QString& path);
    void setHomePath(const QString& path);
    void setLoading(bool loading);
    // The folder whose listing was cut, and how many of its entries it holds.
    struct ListingCut {
        QString folder;
        size_t shown = 0;
        bool operator==(const ListingCut&) const = default;
    };
    void setListingNotice(const std::optional<ListingCut>& cut);
    // The wait of one request: cancelled with `cancel`, limited to answerTimeout().
    SFTPWait requestWait(const std::shared_ptr<CancellationSource>& cancel) const;
    // The status a failed connection attempt leaves.
    static FileBrowserStatus failureStatus(std::exception_ptr error);
    void setSearchVisible(bool visible);
    void setSearchResults(const QStringList& results);
    void setSearchIndex(const std::optional<qsizetype>& index);
    void setSearching(bool searching);
    void setSearchMessage(const std::optional<LaterText>& message);

    // Connection
    // A connection attempt is a chain of blocking steps on the worker pool, awaited
    // by coroutines that hold the model weakly and go on only while it lives.
    void checkMaster(quint64 attempt);
    static QCoro::Task<void> checkMasterTask(Self self, quint64 attempt, Session session, SSHCommandBuilder builder);
    void masterChecked(quint64 attempt, bool running);
    void openClient(quint64 attempt);
    static QCoro::Task<void> openClientTask(Self self, quint64 attempt, QString program, QStringList arguments,
                                            std::chrono::milliseconds timeout);
    // Takes the opened client; false when the attempt ends here (stopped or failed).
    bool clientOpened(quint64 attempt, std::shared_ptr<SFTPClient> client, std::exception_ptr error);
    void homeResolved(quint64 attempt, const QString& home, std::exception_ptr error);
    bool attemptGoesOn(quint64 attempt) const;
    // The attempt was cancelled (or replaced): true, and a cancelled attempt that
    // had reached "connecting" leaves the browser waiting.
    bool attemptStopped(quint64 attempt);
    void endAttempt(quint64 attempt);
    void stopAttempt();
    // While the tab is not active the browser keeps its client (the master may
    // outlive the tab's own ssh), watching it: once it has closed, the master is
    // gone and the connection is shown as lost at once.
    void watchClient();
    void checkClient();

    // Listing
    void enqueueLoad(PendingLoad load);
    static QCoro::Task<void> runLoads(Self self);
    static QCoro::Task<void> load(Self self, QString path, bool keepExpansion, SFTPWait wait);
    static QCoro::Task<void> preload(Self self, FileNode::Ptr node, std::shared_ptr<SFTPClient> client, SFTPWait wait);
    static QCoro::Task<bool> loadChildrenTask(Self self, FileNode::Ptr node);
    FileNode::List makeNodes(std::shared_ptr<const SFTPListing> listing, const FileNode::Ptr& parent,
                             FileNode::Ptr first = nullptr) const;
    void resetSearchResults();

    // Search
    QString searchKey(const QString& query) const;
    void runSearch(const QString& query);
    static QCoro::Task<void> searchTask(Self self, QString command, QString root, QString key, bool includeHidden,
                                        Session session, SSHCommandBuilder builder,
                                        std::shared_ptr<CancellationSource> cancel);
    void showSearchResultAt(qsizetype index);
    static QCoro::Task<void> revealTask(Self self, QString path, QString root);

    // Create, rename, delete
    static QCoro::Task<void> nameTask(Self self, FileNameRequest request, std::shared_ptr<SFTPClient> client,
                                      QString name, SFTPWait wait);
    static QCoro::Task<void> deleteTask(Self self, FileDeleteRequest request, std::shared_ptr<SFTPClient> client,
                                        SFTPWait wait);
    // A request the user started, counted while it runs: the browser shows it is
    // waiting, and cancelLoading() stops it.
    class RequestRunning {
    public:
        explicit RequestRunning(Self model);
        ~RequestRunning();
        RequestRunning(const RequestRunning&) = delete;
        RequestRunning& operator=(const RequestRunning&) = delete;

    private:
        Self m_model;
    };
    // The wait of a request the user started.
    SFTPWait userRequestWait() const { return requestWait(m_requestCancel); }
    // After a request: reloads what is shown, unless the browser lost its channel
    // or its server stopped answering meanwhile.
    void refreshAfterRequest();

    // Kept copies
    static QCoro::Task<void> offerKeptCopies(Self self, std::shared_ptr<SFTPClient> client);
    void offerNextKeptCopy();
    // Keeps the file and lets the copy go, or forgets the record of a copy that is
    // gone (`answer`).
    static QCoro::Task<void> keepOrForgetTask(Self self, std::shared_ptr<SFTPClient> client,
                                              SFTPKeptCopies::Entry entry, SFTPStoppedWrites::Answer answer);
    // Puts the original back as a row of the transfer queue, with its progress and
    // its Cancel.
    void enqueuePutBack(const SFTPKeptCopies::Entry& entry, SFTPFileUpdate::PutBackChoice choice);
    // Uploads
    static QCoro::Task<void> uploadCheckTask(Self self, QStringList localPaths, QString folder,
                                             std::shared_ptr<SFTPClient> client, SFTPWait wait);
    // What a local folder holds, counted before its upload is queued.
    struct LocalTree {
        uint64_t files = 0;
        uint64_t bytes = 0;
    };
    static LocalTree countLocalTree(const QString& localFolder);
    // Only the names in `replacing` (those the user agreed to replace) may be
    // replaced: the others were free when checked, and stay the user's to decide on.
    // Only those in `links` (symbolic links when checked) may be written through.
    void enqueueUploads(const QStringList& localPaths, const QString& folder, const QHash<QString, LocalTree>& trees,
                        const QStringList& replacing, const QStringList& links);
    void enqueueUpload(const QString& localPath, const QString& remotePath, const std::optional<LocalTree>& tree,
                       bool mayReplace, bool throughLink);
    // Rows for uploads that never started: failed with the error's text, or
    // cancelled when the user stopped them.
    // `shown` is what the rows say, when it is not `why` itself.
    void listUnsentUploads(const QStringList& localPaths, std::exception_ptr why, std::exception_ptr shown = {});
    void refreshSoon();

    FileBrowserStatus m_status;
    QString m_currentPath;
    QString m_homePath;
    bool m_isLoading = false;
    qint64 m_generation = 0;
    bool m_showHidden = true;
    std::optional<FileNameRequest> m_nameRequest;
    std::optional<FileDeleteRequest> m_deleteRequest;
    std::optional<FileOverwriteRequest> m_overwriteRequest;
    std::optional<FileKeptCopyRequest> m_keptCopyRequest;
    // Still to be offered, each with what became of its file since its write stopped.
    struct KeptCopyFound {
        SFTPKeptCopies::Entry entry;
        SFTPStoppedWrites::Found found = SFTPStoppedWrites::Found::unclear;
        std::optional<QString> linkTarget;
    };
    std::deque<KeptCopyFound> m_keptCopies;
    SharedWording m_errorText;
    std::optional<FileNotice> m_notice;
    TransferQueue* m_transfers;  // child
    FileNode::List m_rootNodes;
    QSet<QString> m_expandedPaths;
    std::shared_ptr<SFTPClient> m_client;
    std::shared_ptr<CancellationSource> m_connectTask;
    // Counts connection attempts: a cancelled attempt that ends late leaves the
    // status of a newer one alone.
    quint64 m_connectAttempt = 0;
    Session m_connectSession;
    int m_masterCheckFailures = 0;
    QTimer m_masterPoll;
    QTimer m_clientWatch;
    QPointer<TabConnection> m_connection;
    const SSHCommandBuilder m_builder;
    QPointer<QObject> m_revealer;
    const quint64 m_serial;

    std::deque<PendingLoad> m_pendingLoads;
    bool m_loadsRunning = false;
    // Cancels the load running now; a navigation or cancelLoading() uses it.
    std::shared_ptr<CancellationSource> m_loadCancel;
    // Cancels the folders being listed on demand; replaced after each use.
    std::shared_ptr<CancellationSource> m_childrenCancel = std::make_shared<CancellationSource>();
    // Cancels the requests the user started; replaced after each use.
    std::shared_ptr<CancellationSource> m_requestCancel = std::make_shared<CancellationSource>();
    int m_requestsRunning = 0;
    std::chrono::milliseconds m_answerTimeout = defaultAnswerTimeout;
    SFTPListingLimits m_listingLimits;
    // Worded where it is read, so that it follows a switch of the language.
    std::optional<ListingCut> m_listingNotice;

    bool m_isSearchVisible = false;
    QString m_searchText;
    QStringList m_searchResults;
    std::optional<qsizetype> m_searchIndex;
    bool m_isSearching = false;
    std::optional<LaterText> m_searchMessage;
    std::optional<QString> m_searchedKey;
    std::shared_ptr<CancellationSource> m_searchTask;

    // The debounced reload after finished uploads.
    QTimer m_refreshTimer;
};
