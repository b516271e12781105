#include "OVUI/Model/AppModel.h"

#include "OVPlatform/Core/AssignChanged.h"

#include "OVUI/Model/AppSettings.h"
#include "OVL10n/L10n.h"
#include "OVX11/Service/EmbeddedX11Display.h"
#include "OVUI/Model/SaveJob.h"
#include "OVPlatform/Keychain/SecretBackend.h"
#include "OVX11/Host/X11WindowHost.h"
#include "OVX11/Server/X11ServerState.h"
#include "OVSSH/SSHCommandBuilder.h"
#include "OVTerminal/TerminalTab.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcessEnvironment>
#include <QtDebug>

#include <unistd.h>

namespace {

std::shared_ptr<LibraryStore> defaultStore(const AppPaths& paths)
{
    return std::make_shared<RepositoryLibraryStore>(SessionRepository(paths.sessionsFile()));
}

KeychainStore makeKeychain(const std::shared_ptr<SecretBackend>& secrets)
{
    const QString service = QStringLiteral(ORV_APP_ID);
    return secrets ? KeychainStore(service, secrets) : KeychainStore(service);
}

}  // namespace

AppModel::AppModel(AppPaths paths, std::optional<QString> askpassHelperPath, Services services, QObject* parent)
    : QObject(parent), m_defaults(services.defaults ? *services.defaults : UserDefaults::standard()),
      m_settings(m_defaults), m_paths(std::move(paths)), m_keychain(makeKeychain(services.secrets)),
      m_store(services.store ? services.store : defaultStore(m_paths)), m_askpassPresenter(services.askpassPresenter),
      m_saveDelay(services.saveDelay), m_libraryCheckInterval(services.libraryCheckInterval)
{
    if (!m_askpassPresenter)
        m_askpassPresenter = new AskpassPresenter(this);

    m_askpassHelperPath = std::move(askpassHelperPath);
    connect(&m_settings, &AppSettings::stored, this, &AppModel::applySetting);

    // The X11 side exists from the start; nothing is started until a session
    // asks for a display.
    std::optional<X11ServerInstallation> installation = services.x11Installation;
    if (services.locateX11Installation && !installation)
        installation = X11ServerInstallation::locate(QProcessEnvironment::systemEnvironment());
    m_x11 = std::make_shared<X11Service>(m_paths.runtimeDirectory, std::move(installation));
    m_x11->setPrefersHiDPI(m_settings.x11HiDPI());
    // Every X window that shows gets a window of its own on the user's desktop.
    m_x11->setWindowHostFactory([](X11WindowManager& manager, XConnection& connection) -> std::unique_ptr<QObject> {
        return std::make_unique<X11WindowHost>(manager, connection);
    });
    // A refused clipboard transfer, or a client ended for an oversized window,
    // is told without stopping the user: a client can provoke either at will,
    // and an alert for each would lock the window.
    connect(m_x11.get(), &X11Service::notice, this, [this](const SharedWording& message) {
        m_x11Notice = message;
        emit x11NoticeChanged();
    });
    m_x11->setTranslatesCommandShortcuts(m_settings.x11CommandShortcuts());

    startAskpass();
    m_launcher = makeLauncher();
}

AppModel::~AppModel()
{
    // A write still running works on its own snapshot; let it end before the
    // files it writes can be taken away from under it.
    if (m_saveTask)
        m_saveTask->cancel();
    waitForRunningWrite();
    if (!m_shutDown)
        endBackgroundWork();
}

void AppModel::endBackgroundWork()
{
    // Work that ends through queued events: deliver them while it runs, for at
    // most the given time.
    const auto deliverEventsWhile = [](const auto& running, int milliseconds) {
        const QDeadlineTimer deadline(milliseconds);
        while (running() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    // A welcome card's facts are gathered on the worker pool (ssh and ssh-add, each
    // bounded to a second) and handed back to this thread: it must still be here to
    // take them, or the pool thread posts into a thread that is being torn down.
    deliverEventsWhile([] { return TerminalTab::gatheringLocalWelcomes() > 0; }, 3000);

    m_x11->shutdown();
    // A copy of X pixels under way ends within a frame once its window host is gone;
    // let it, so nothing is left suspended when the process exits.
    deliverEventsWhile([] { return X11WindowHost::runningCopyTasks() > 0; }, 500);
    // The X server's files live only while the application runs: the cookie above
    // all, and the next run starts its server afresh. A folder that is not ours
    // holds none of them, whatever its files are called.
    if (!m_runtimeProblem) {
        for (const QString& path :
             {X11ServerFiles::authorityPath(m_paths.runtimeDirectory),
              X11ServerFiles::logPath(m_paths.runtimeDirectory), X11ServerFiles::statePath(m_paths.runtimeDirectory),
              X11ServerFiles::xauthPath(m_paths.runtimeDirectory)})
            QFile::remove(path);
    }
    if (m_broker)
        m_broker->stop();
}

void AppModel::startAskpass()
{
    try {
        m_paths.prepare();
    } catch (const OVError& error) {
        qWarning().noquote() << QStringLiteral("Orvalis: askpass disabled: ") + error.description();
        m_runtimeProblem = wordingOf([error = std::current_exception()] { return describeError(error); });
        return;
    }
    try {
        removeStaleRuntimeFiles(m_paths.runtimeDirectory);
        const QString socketPath =
            QDir(m_paths.runtimeDirectory).filePath(QStringLiteral("askpass-%1.sock").arg(qint64(::getpid())));
        m_broker = AskpassBroker::create(socketPath, m_keychain, AskpassPresenter::blockingBridge(m_askpassPresenter));
    } catch (const OVError& error) {
        qWarning().noquote() << QStringLiteral("Orvalis: askpass disabled: ") + error.description();
        m_broker.reset();
    }
}

SSHLauncher AppModel::makeLauncher() const
{
    SSHLauncher launcher;
    launcher.builder.sshPath = sshPath;
    launcher.builder.controlDirectory = m_paths.runtimeDirectory;
    launcher.builder.controlPersistSeconds = AppSettings::controlPersistSeconds(m_settings.controlPersistMinutes());
    launcher.builder.xauthPath = QDir(m_paths.runtimeDirectory).filePath(QStringLiteral("orv-xauth"));
    launcher.broker = m_broker;
    launcher.unavailable = m_runtimeProblem;
    if (m_broker)
        launcher.askpassHelperPath = m_askpassHelperPath;
    launcher.x11 = std::make_shared<EmbeddedX11Display>(m_x11);
    launcher.x11Masters = m_x11Masters;
    if (m_settings.showSessionBanner())
        launcher.banner = BannerOptions{appVersion(), m_settings.monitorEnabled()};
    launcher.tabsOnMaster = [self = QPointer<const AppModel>(this)](const Session& session) {
        if (!self)
            return 0;
        const QString master = SSHCommandBuilder::controlSocketName(session);
        int count = 0;
        for (const std::shared_ptr<TerminalTab>& tab : self->m_workspace.tabs()) {
            const std::optional<Session> other = tab->session();
            if (other && tab->state().isActive() && SSHCommandBuilder::controlSocketName(*other) == master)
                ++count;
        }
        return count;
    };
    return launcher;
}

void AppModel::rebuildLauncher()
{
    m_launcher = makeLauncher();
}

// --- Observed state ---------------------------------------------------------

void AppModel::setLibrary(const SessionLibrary& library)
{
    if (assignChanged(m_library, library))
        emit libraryChanged();
}

void AppModel::setEditorRequest(const std::optional<EditorRequest>& request)
{
    m_editorRequest = request;
    emit editorRequestChanged();
}

void AppModel::clearEditorRequest(const QUuid& shownID)
{
    if (m_editorRequest && m_editorRequest->id == shownID)
        setEditorRequest(std::nullopt);
}

void AppModel::setDeletionRequest(const std::optional<DeletionRequest>& request)
{
    m_deletionRequest = request;
    emit deletionRequestChanged();
}

void AppModel::clearDeletionRequest(const QUuid& shownID)
{
    if (m_deletionRequest && m_deletionRequest->id == shownID)
        setDeletionRequest(std::nullopt);
}

void AppModel::setFolderNameRequest(const std::optional<FolderNameRequest>& request)
{
    m_folderNameRequest = request;
    emit folderNameRequestChanged();
}

void AppModel::clearFolderNameRequest(const QUuid& shownID)
{
    if (m_folderNameRequest && m_folderNameRequest->id == shownID)
        setFolderNameRequest(std::nullopt);
}

void AppModel::setErrorMessage(const std::optional<ErrorMessage>& message)
{
    m_errorMessage = message;
    emit errorMessageChanged();
}

void AppModel::clearErrorMessage(const QUuid& shownID)
{
    if (m_errorMessage && m_errorMessage->id == shownID)
        setErrorMessage(std::nullopt);
}

void AppModel::setX11MissingRequest(const std::optional<Session>& session)
{
    if (assignChanged(m_x11MissingRequest, session))
        emit x11MissingRequestChanged();
}

void AppModel::clearX11MissingRequest(const QUuid& shownSessionID)
{
    if (m_x11MissingRequest && m_x11MissingRequest->id == shownSessionID)
        setX11MissingRequest(std::nullopt);
}

// --- Settings ---------------------------------------------------------------

void AppModel::applySetting(AppSettings::Setting setting)
{
    switch (setting) {
    case AppSettings::Setting::fontSize:
        pushFontSizeToTabs();
        break;
    case AppSettings::Setting::appearance:
        AppearanceModes::apply(m_settings.appearance());
        break;
    case AppSettings::Setting::highlightOutput:
        pushHighlightingToTabs();
        break;
    case AppSettings::Setting::confirmMultilinePaste:
    case AppSettings::Setting::pasteTypography:
        pushPasteSettingsToTabs();
        break;
    case AppSettings::Setting::x11HiDPI:
        m_x11->setPrefersHiDPI(m_settings.x11HiDPI());
        break;
    case AppSettings::Setting::x11CommandShortcuts:
        m_x11->setTranslatesCommandShortcuts(m_settings.x11CommandShortcuts());
        break;
    case AppSettings::Setting::showSessionBanner:
    case AppSettings::Setting::monitorEnabled:
    case AppSettings::Setting::controlPersistMinutes:
        rebuildLauncher();
        break;
    case AppSettings::Setting::showLocalBanner:
        pushLocalBannerToTabs();
        break;
    case AppSettings::Setting::monitorInterval:
        break;  // each status bar follows the setting itself
    }
}
