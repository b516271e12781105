/*
 * Holds the browser's connection state and its observed fields, and opens an SFTP client through
 * the terminal tab's ssh master. The tab's queued stateChanged drives syncWithTerminal, which
 * calls connect. connect starts at most one connectTask at a time; its runConnect polls for the
 * master, opens the client on the worker pool, resolves the home folder and then queues the first
 * load. Errors from any task pass through handle, which drops the client on a lost connection and
 * reconnects while the tab stays active. Most setters emit only on a real change, but the request
 * setters emit every time.
 */
#include "OVUI/Files/FileBrowserModel.h"

#include "OVUI/Files/BrowserTaskCount.h"
#include "OVUI/Files/FileErrors.h"

#include "OVTerminal/TerminalTab.h"
#include "OVSSH/ControlMasterManager.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/TextTrim.h"
#include "OVPlatform/Core/UserDefaults.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QCoroTimer>

#include <atomic>
#include <chrono>

namespace {

// Counts the live browser tasks of every model in the process; BrowserTaskCount's constructor and
// destructor move it.
std::atomic<int> liveTasks{0};

quint64 nextSerial()
{
    // The first call gives 1, and each model gets a serial no other model in the process shares.
    static std::atomic<quint64> counter{0};
    return ++counter;
}

}  // namespace

BrowserTaskCount::BrowserTaskCount()
{
    ++liveTasks;
}

BrowserTaskCount::~BrowserTaskCount()
{
    --liveTasks;
}

int BrowserTaskCount::running()
{
    return liveTasks.load();
}

int FileBrowserModel::runningTasks()
{
    return BrowserTaskCount::running();
}

FileBrowserModel::FileBrowserModel(TerminalTab* tab, SSHCommandBuilder builder, QObject* parent)
    : QObject(parent),
      m_transfers(new TransferQueue(this)),
      m_tab(tab),
      m_builder(std::move(builder)),
      m_serial(nextSerial())
{
    // Hidden files are shown unless the stored value is false, which includes a setting never
    // stored.
    m_showHidden = UserDefaults::standard().boolValue(showHiddenKey).value_or(true);
    // The queue asks for the client each time it needs one, so transfers follow a replaced client,
    // and a gone model gives them nullptr.
    m_transfers->setClientProvider([self = Self(this)] { return self ? self->m_client : nullptr; });

    // Single-shot: each start before it fires pushes the refresh 300 ms later, so a burst of
    // starts ends in one refresh.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(std::chrono::milliseconds(300));
    QObject::connect(&m_refreshTimer, &QTimer::timeout, this, &FileBrowserModel::refresh);

    // Queued: the model acts on the state after the change, once the tab's own
    // handling of it is over.
    if (tab)
        QObject::connect(tab, &TerminalTab::stateChanged, this, &FileBrowserModel::syncWithTerminal,
                         Qt::QueuedConnection);
}

FileBrowserModel::~FileBrowserModel()
{
    // The cancelled tasks notice it after their next await, and by then they find the model gone
    // through their Self.
    if (m_connectTask)
        m_connectTask->cancel();
    if (m_searchTask)
        m_searchTask->cancel();
    // An editor may still hold the client; its ssh child ends with the browser.
    if (m_client)
        m_client->close();
}

// ---- observed fields ------------------------------------------------------------

void FileBrowserModel::setStatus(const FileBrowserStatus& status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void FileBrowserModel::setCurrentPath(const QString& path)
{
    if (m_currentPath == path)
        return;
    m_currentPath = path;
    emit currentPathChanged();
}

void FileBrowserModel::setHomePath(const QString& path)
{
    if (m_homePath == path)
        return;
    m_homePath = path;
    emit homePathChanged();
}

void FileBrowserModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void FileBrowserModel::setShowHidden(bool show)
{
    // The choice is stored even when it is unchanged, and the folder is reloaded either way.
    UserDefaults::standard().setValue(showHiddenKey, show);
    if (m_showHidden != show) {
        m_showHidden = show;
        emit showHiddenChanged();
    }
    refresh();
}

void FileBrowserModel::setErrorText(const std::optional<QString>& text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

void FileBrowserModel::setNameRequest(const std::optional<FileNameRequest>& request)
{
    // No equality check: setting the same request again still emits, so the panel checks its
    // dialog against it each time.
    m_nameRequest = request;
    emit nameRequestChanged();
}

void FileBrowserModel::setDeleteRequest(const std::optional<FileDeleteRequest>& request)
{
    m_deleteRequest = request;
    emit deleteRequestChanged();
}

void FileBrowserModel::setOverwriteRequest(const std::optional<FileOverwriteRequest>& request)
{
    m_overwriteRequest = request;
    emit overwriteRequestChanged();
}

// ---- the client -----------------------------------------------------------------

void FileBrowserModel::setClient(std::shared_ptr<SFTPClient> client)
{
    // The same client set again is kept open.
    if (m_client == client)
        return;
    // A replaced client is closed, so its ssh child and reader thread end now
    // rather than whenever the last transfer or editor lets go of it.
    if (m_client)
        m_client->close();
    m_client = std::move(client);
}

void FileBrowserModel::dropClient()
{
    setClient(nullptr);
}

TerminalTab* FileBrowserModel::tab() const
{
    return m_tab;
}

QString FileBrowserModel::hostLabel() const
{
    if (!m_tab)
        return QString();
    const std::optional<Session> session = m_tab->session();
    if (!session)
        return QString();
    const QString name = TextTrim::spacesAndTabs(session->name);
    // A name made only of spaces and tabs counts as none, and the session's target is shown
    // instead.
    return name.isEmpty() ? session->target() : name;
}

void FileBrowserModel::adoptClientForTesting(std::shared_ptr<SFTPClient> client)
{
    setClient(std::move(client));
    setStatus(FileBrowserStatus::ready());
}

void FileBrowserModel::handle(std::exception_ptr error, const std::shared_ptr<SFTPClient>& usedClient)
{
    try {
        // Rethrown only to sort the error by type in the catches below.
        std::rethrow_exception(error);
    } catch (const SFTPError& e) {
        if (e.status == SFTPStatus::noConnection || e.status == SFTPStatus::connectionLost) {
            // A late failure of a client already replaced says nothing about the
            // current one.
            if (usedClient && usedClient != m_client)
                return;
            dropClient();
            setStatus(FileBrowserStatus::failed(L(QStringLiteral("Connection lost"))));
            // Only an active tab brings an immediate reconnection; otherwise the failed status
            // stays on screen.
            if (m_tab && m_tab->state().isActive())
                connect();
            return;
        }
        // Any other server error is shown as error text and leaves the connection as it is.
        setErrorText(e.description());
    } catch (const CancelledError&) {
        // Whoever cancelled has already dealt with it.
    } catch (...) {
        setErrorText(describeError(std::current_exception()));
    }
}

// ---- following the tab ----------------------------------------------------------

void FileBrowserModel::syncWithTerminal()
{
    if (!m_tab)
        return;
    if (m_tab->state().isActive()) {
        // connect ignores a call made while an attempt runs, so repeated state changes start a
        // single attempt.
        if (!m_client || m_client->isClosed())
            connect();
        return;
    }
    // An open client outlives a pause of the tab: the master may well still run.
    if (m_client)
        return;
    // With the tab inactive and no client, a pending attempt is cancelled and connecting or ready
    // falls back to waiting, while a failed status stays shown.
    if (m_connectTask) {
        m_connectTask->cancel();
        m_connectTask = nullptr;
    }
    if (m_status.kind == FileBrowserStatus::Kind::connecting || m_status.kind == FileBrowserStatus::Kind::ready)
        setStatus(FileBrowserStatus::waiting());
}

void FileBrowserModel::connect()
{
    if (m_connectTask)
        return;
    // The source is also the task's identity: connectTask clears m_connectTask only while it is
    // still this source.
    m_connectTask = std::make_shared<CancellationSource>();
    // The attempt number lets a cancelled older attempt see that a newer one has taken over the
    // status.
    QCoro::Task<void> running = connectTask(Self(this), m_connectTask, ++m_connectAttempt);
    Q_UNUSED(running);  // runs on by itself; it checks the model after every await
}

void FileBrowserModel::disconnect()
{
    if (m_connectTask) {
        m_connectTask->cancel();
        m_connectTask = nullptr;
    }
    if (m_searchTask)
        m_searchTask->cancel();
    // The transfers are cancelled before the client goes, so none of them starts work on it
    // afterwards.
    m_refreshTimer.stop();
    m_transfers->cancelAll();
    dropClient();
}

QCoro::Task<void> FileBrowserModel::connectTask(Self self, std::shared_ptr<CancellationSource> cancel,
                                                quint64 attempt)
{
    BrowserTaskCount counted;
    auto connecting = runConnect(self, cancel, attempt);
    co_await std::move(connecting);
    // A disconnect or a newer connect may already have replaced the source, and then it is left
    // alone.
    if (self && self->m_connectTask == cancel)
        self->m_connectTask = nullptr;
}

QCoro::Task<void> FileBrowserModel::runConnect(Self self, std::shared_ptr<CancellationSource> cancel,
                                               quint64 attempt)
{
    if (!self || !self->m_tab)
        co_return;
    const std::optional<Session> found = self->m_tab->session();
    if (!found)
        co_return;
    const Session session = *found;
    const SSHCommandBuilder builder = self->m_builder;
    // Any old client is closed before polling starts.
    self->dropClient();
    self->setStatus(FileBrowserStatus::waiting());

    // The tab's master comes up some time after the tab starts ssh: poll briskly
    // at first, then once a second for as long as the tab stays active.
    for (int failures = 0;;) {
        auto checking = ControlMasterManager::isMasterRunning(session, builder);
        const bool running = co_await std::move(checking);
        if (!self || cancel->isCancelled())
            co_return;
        if (running)
            break;
        if (!self->m_tab || !self->m_tab->state().isActive()) {
            self->setStatus(FileBrowserStatus::waiting());
            co_return;
        }
        ++failures;
        // After each miss, misses 1 to 39 wait 250 ms (about ten seconds in all), and from the
        // 40th on the wait is one second.
        auto sleeping = QCoro::sleepFor(failures < 40 ? std::chrono::milliseconds(250) : std::chrono::seconds(1));
        co_await std::move(sleeping);
        if (!self || cancel->isCancelled())
            co_return;
    }

    self->setStatus(FileBrowserStatus::connecting());
    // Cancelled from here on, the attempt leaves the browser waiting again (unless
    // a newer attempt has taken over), never stuck in "connecting".
    auto stopped = [&self, &cancel, attempt] {
        if (!self || !cancel->isCancelled())
            return false;
        if (self->isCurrentAttempt(attempt) && self->m_status.kind == FileBrowserStatus::Kind::connecting)
            self->setStatus(FileBrowserStatus::waiting());
        return true;
    };

    QStringList arguments;
    try {
        arguments = builder.muxArguments(session, QStringLiteral("sftp"), {});
    } catch (const OVError& error) {
        self->setStatus(FileBrowserStatus::failed(error.description()));
        co_return;
    }

    std::shared_ptr<SFTPClient> client;
    std::exception_ptr failure;
    try {
        auto opening = WorkerPool::run(
            [program = builder.sshPath, arguments] { return SFTPClient::connect(program, arguments); });
        client = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || stopped()) {
        // A client that opened after the cancel has no other holder here, so it is closed at once.
        if (client)
            client->close();
        co_return;
    }
    if (failure) {
        self->setStatus(FileBrowserStatus::failed(describeError(failure)));
        co_return;
    }
    // The client is set before home is resolved, so a failure below shows failed with this client
    // still set.
    self->setClient(client);

    QString home;
    try {
        auto resolving = WorkerPool::run([client] { return client->realPath(QStringLiteral(".")); });
        home = co_await std::move(resolving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || stopped())
        co_return;
    if (failure) {
        self->setStatus(FileBrowserStatus::failed(describeError(failure)));
        co_return;
    }
    // The home is set before ready, so a panel reacting to ready already finds it.
    self->setHomePath(home);
    self->setStatus(FileBrowserStatus::ready());
    // A reconnection stays in the folder that was shown.
    self->enqueueLoad({self->m_currentPath.isEmpty() ? self->m_homePath : self->m_currentPath, false});
}
