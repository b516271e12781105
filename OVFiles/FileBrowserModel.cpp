#include "OVFiles/FileBrowserModel.h"

#include "OVFiles/BrowserTaskCount.h"
#include "OVFiles/FileErrors.h"

#include "OVSSH/TabConnection.h"
#include "OVSSH/ControlMasterManager.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/TextTrim.h"
#include "OVPlatform/Core/UserDefaults.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<int> liveTasks{0};

quint64 nextSerial()
{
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

FileBrowserModel::FileBrowserModel(TabConnection* connection, SSHCommandBuilder builder, QObject* parent)
    : QObject(parent), m_transfers(new TransferQueue(this)), m_connection(connection), m_builder(std::move(builder)),
      m_serial(nextSerial())
{
    m_showHidden = UserDefaults::standard().boolValue(showHiddenKey).value_or(true);
    m_transfers->setClientProvider([self = Self(this)] { return self ? self->m_client : nullptr; });

    m_masterPoll.setSingleShot(true);
    QObject::connect(&m_masterPoll, &QTimer::timeout, this, [this] {
        if (attemptGoesOn(m_connectAttempt))
            checkMaster(m_connectAttempt);
    });
    m_clientWatch.setInterval(std::chrono::milliseconds(200));
    QObject::connect(&m_clientWatch, &QTimer::timeout, this, &FileBrowserModel::checkClient);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(std::chrono::milliseconds(300));
    QObject::connect(&m_refreshTimer, &QTimer::timeout, this, &FileBrowserModel::refresh);

    // Queued: the model acts on the state after the change, once the tab's own
    // handling of it is over.
    if (connection)
        QObject::connect(connection, &TabConnection::stateChanged, this, &FileBrowserModel::syncWithTerminal,
                         Qt::QueuedConnection);
}

FileBrowserModel::~FileBrowserModel()
{
    if (m_connectTask)
        m_connectTask->cancel();
    if (m_searchTask)
        m_searchTask->cancel();
    // An editor may still hold the client; its ssh child ends with the browser.
    if (m_client)
        m_client->close();
}

// ---- observed fields ------------------------------------------------------------

QString FileBrowserStatus::message() const
{
    if (!error)
        return reason.text();
    // An error's description is worded anew each time, in the language of the
    // moment; what the server or ssh said stays as it came.
    const QString described = describeError(error);
    return reason.key.isEmpty() ? described : L(reason.key, described);
}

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
    UserDefaults::standard().setValue(showHiddenKey, show);
    if (m_showHidden != show) {
        m_showHidden = show;
        emit showHiddenChanged();
    }
    refresh();
}

std::optional<QString> FileBrowserModel::errorText() const
{
    return m_errorText ? std::optional((*m_errorText)()) : std::nullopt;
}

void FileBrowserModel::setErrorText(const std::optional<QString>& text)
{
    setErrorWording(text ? fixedWording(*text) : SharedWording());
}

void FileBrowserModel::setErrorWording(SharedWording wording)
{
    // Every new error is news, also one worded as the last: only clearing an
    // already clear text is no change.
    if (!wording && !m_errorText)
        return;
    m_errorText = std::move(wording);
    emit errorTextChanged();
}

void FileBrowserModel::setNotice(const std::optional<FileNotice>& notice)
{
    m_notice = notice;
    emit noticeChanged();
}

void FileBrowserModel::setNameRequest(const std::optional<FileNameRequest>& request)
{
    m_nameRequest = request;
    emit nameRequestChanged();
}

void FileBrowserModel::setDeleteRequest(const std::optional<FileDeleteRequest>& request)
{
    m_deleteRequest = request;
    emit deleteRequestChanged();
}

void FileBrowserModel::setKeptCopyRequest(const std::optional<FileKeptCopyRequest>& request)
{
    m_keptCopyRequest = request;
    emit keptCopyRequestChanged();
    if (!request)
        offerNextKeptCopy();
}

void FileBrowserModel::setOverwriteRequest(const std::optional<FileOverwriteRequest>& request)
{
    m_overwriteRequest = request;
    emit overwriteRequestChanged();
}

// ---- the client -----------------------------------------------------------------

void FileBrowserModel::setClient(std::shared_ptr<SFTPClient> client)
{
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

TabConnection* FileBrowserModel::connection() const
{
    return m_connection;
}

QString FileBrowserModel::hostLabel() const
{
    if (!m_connection)
        return QString();
    const std::optional<Session> session = m_connection->session();
    if (!session)
        return QString();
    const QString name = TextTrim::spacesAndTabs(session->name);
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
        std::rethrow_exception(error);
    } catch (const SFTPError& e) {
        if (e.status == SFTPStatus::noConnection || e.status == SFTPStatus::connectionLost) {
            // A late failure of a client already replaced says nothing about the
            // current one.
            if (usedClient && usedClient != m_client)
                return;
            dropClient();
            setStatus(FileBrowserStatus::failed(LLater(QStringLiteral("Connection lost"))));
            if (m_connection && m_connection->state().isActive())
                connect();
            return;
        }
        // A channel that failed for good (a reply the client refused) fails every
        // later request the same way: it is dropped, for the user to reconnect.
        const std::shared_ptr<SFTPClient> client = usedClient ? usedClient : m_client;
        if (client && client->isClosed()) {
            if (client != m_client)
                return;
            cancelLoading();
            dropClient();
            setStatus(FileBrowserStatus::broken(LLater(QStringLiteral("The SFTP connection broke: %@")),
                                                std::current_exception()));
            return;
        }
        setErrorText(ErrorWording{std::current_exception()});
    } catch (const SFTPNotAnsweringError&) {
        if (usedClient && usedClient != m_client)
            return;
        // Whatever else waits on this server waits in vain too. The client stays
        // until the user reconnects: the server may yet answer, and transfers on it
        // show their own progress.
        cancelLoading();
        setStatus(FileBrowserStatus::notAnswering(std::current_exception()));
    } catch (const CancelledError&) {
        // Whoever cancelled has already dealt with it.
    } catch (...) {
        setErrorText(ErrorWording{std::current_exception()});
    }
}

// ---- following the tab ----------------------------------------------------------

void FileBrowserModel::syncWithTerminal()
{
    if (!m_connection)
        return;
    if (m_connection->state().isActive()) {
        if (!m_client || m_client->isClosed())
            connect();
        return;
    }
    // An open client outlives a pause of the tab: the master may well still run.
    if (m_client) {
        watchClient();
        return;
    }
    stopAttempt();
    if (m_status.kind == FileBrowserStatus::Kind::connecting || m_status.kind == FileBrowserStatus::Kind::ready)
        setStatus(FileBrowserStatus::waiting());
}

void FileBrowserModel::watchClient()
{
    checkClient();
    if (m_client && !m_clientWatch.isActive())
        m_clientWatch.start();
}

void FileBrowserModel::checkClient()
{
    if (!m_client || !m_connection || m_connection->state().isActive()) {
        m_clientWatch.stop();
        return;
    }
    if (!m_client->isClosed())
        return;
    // Its ssh child ended with the master: nothing shown can be acted on any more.
    m_clientWatch.stop();
    cancelLoading();
    dropClient();
    setStatus(FileBrowserStatus::failed(LLater(QStringLiteral("Connection lost"))));
}

void FileBrowserModel::connect()
{
    if (m_connectTask)
        return;
    const std::optional<Session> session = m_connection ? m_connection->session() : std::nullopt;
    if (!session)
        return;
    m_connectTask = std::make_shared<CancellationSource>();
    const quint64 attempt = ++m_connectAttempt;
    m_connectSession = *session;
    // What still waits on the old channel is dropped with it.
    cancelLoading();
    dropClient();
    setStatus(FileBrowserStatus::waiting());
    m_masterCheckFailures = 0;
    checkMaster(attempt);
}

void FileBrowserModel::stopAttempt()
{
    if (m_connectTask) {
        m_connectTask->cancel();
        m_connectTask = nullptr;
    }
    m_masterPoll.stop();
}

void FileBrowserModel::disconnect()
{
    stopAttempt();
    if (m_searchTask)
        m_searchTask->cancel();
    m_refreshTimer.stop();
    m_transfers->cancelAll();
    dropClient();
}

bool FileBrowserModel::attemptGoesOn(quint64 attempt) const
{
    return attempt == m_connectAttempt && m_connectTask && !m_connectTask->isCancelled();
}

bool FileBrowserModel::attemptStopped(quint64 attempt)
{
    if (attemptGoesOn(attempt))
        return false;
    if (attempt == m_connectAttempt && m_status.kind == FileBrowserStatus::Kind::connecting)
        setStatus(FileBrowserStatus::waiting());
    return true;
}

void FileBrowserModel::endAttempt(quint64 attempt)
{
    if (attempt == m_connectAttempt)
        m_connectTask = nullptr;
}

void FileBrowserModel::checkMaster(quint64 attempt)
{
    QCoro::Task<void> checking = checkMasterTask(Self(this), attempt, m_connectSession, m_builder);
    Q_UNUSED(checking);  // runs on by itself; it checks the model after every await
}

QCoro::Task<void> FileBrowserModel::checkMasterTask(Self self, quint64 attempt, Session session,
                                                    SSHCommandBuilder builder)
{
    BrowserTaskCount counted;
    bool running = false;
    try {
        auto checking = WorkerPool::run(
            [session, builder] { return ControlMasterManager::isMasterRunningBlocking(session, builder); });
        running = co_await std::move(checking);
    } catch (...) {
        // A check that could not run finds no master.
    }
    if (!self)
        co_return;
    self->masterChecked(attempt, running);
}

void FileBrowserModel::masterChecked(quint64 attempt, bool running)
{
    // Cancelled while checking: the status is left as it is.
    if (!attemptGoesOn(attempt))
        return;
    if (running) {
        openClient(attempt);
        return;
    }
    if (!m_connection || !m_connection->state().isActive()) {
        setStatus(FileBrowserStatus::waiting());
        endAttempt(attempt);
        return;
    }
    // The tab's master comes up some time after the tab starts ssh: poll briskly
    // at first, then once a second for as long as the tab stays active.
    ++m_masterCheckFailures;
    m_masterPoll.start(m_masterCheckFailures < 40 ? std::chrono::milliseconds(250) : std::chrono::seconds(1));
}

void FileBrowserModel::openClient(quint64 attempt)
{
    setStatus(FileBrowserStatus::connecting());
    QStringList arguments;
    try {
        arguments = m_builder.muxArguments(m_connectSession, QStringLiteral("sftp"), {});
    } catch (const OVError&) {
        setStatus(FileBrowserStatus::failed(std::current_exception()));
        endAttempt(attempt);
        return;
    }
    QCoro::Task<void> opening = openClientTask(Self(this), attempt, m_builder.sshPath, arguments, m_answerTimeout);
    Q_UNUSED(opening);  // runs on by itself; it checks the model after every await
}

QCoro::Task<void> FileBrowserModel::openClientTask(Self self, quint64 attempt, QString program, QStringList arguments,
                                                   std::chrono::milliseconds timeout)
{
    BrowserTaskCount counted;
    std::shared_ptr<SFTPClient> client;
    std::exception_ptr error;
    try {
        auto opening = WorkerPool::run(
            [program, arguments, timeout] { return SFTPClient::connect(program, arguments, std::nullopt, timeout); });
        client = co_await std::move(opening);
    } catch (...) {
        error = std::current_exception();
    }
    // A client opened for a browser that is gone by then is dropped here, which
    // ends its ssh child.
    if (!self || !self->clientOpened(attempt, client, error))
        co_return;

    QString home;
    std::exception_ptr failure;
    try {
        auto resolving = WorkerPool::run([client, wait = self->requestWait(self->m_connectTask)] {
            return client->realPath(QStringLiteral("."), wait);
        });
        home = co_await std::move(resolving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->homeResolved(attempt, home, failure);
}

bool FileBrowserModel::clientOpened(quint64 attempt, std::shared_ptr<SFTPClient> client, std::exception_ptr error)
{
    if (attemptStopped(attempt)) {
        if (client)
            client->close();
        return false;
    }
    if (error) {
        setStatus(failureStatus(error));
        endAttempt(attempt);
        return false;
    }
    setClient(client);
    return true;
}

FileBrowserStatus FileBrowserModel::failureStatus(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SFTPNotAnsweringError&) {
        return FileBrowserStatus::notAnswering(std::current_exception());
    } catch (...) {
        return FileBrowserStatus::failed(std::current_exception());
    }
}

void FileBrowserModel::homeResolved(quint64 attempt, const QString& home, std::exception_ptr error)
{
    if (attemptStopped(attempt))
        return;
    endAttempt(attempt);
    if (error) {
        // The client stays: it did open.
        setStatus(failureStatus(error));
        return;
    }
    setHomePath(home);
    setStatus(FileBrowserStatus::ready());
    // Records of this server's files name it as the user knows it.
    if (m_client)
        SFTPKeptCopies::nameServer(m_client->serverKey(), hostLabel());
    // Copies of originals that stopped writes left are offered back; the rest of
    // what they left goes, or is put back.
    QCoro::Task<void> offering = offerKeptCopies(Self(this), m_client);
    Q_UNUSED(offering);  // runs on by itself; it checks the model after every await
    // A reconnection stays in the folder that was shown.
    enqueueLoad({m_currentPath.isEmpty() ? m_homePath : m_currentPath, false});
}
