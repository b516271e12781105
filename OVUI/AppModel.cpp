/*
 * Builds the application model. It reads stored user settings, sets up the X11 service and the
 * askpass broker, and assembles the SSH launcher that new tabs use. Most settings setters follow
 * one pattern: emit only when the value changed, write it to the user defaults regardless, then
 * carry it to where it is used, whether the X11 service, the open tabs or a rebuilt launcher. The
 * editor, deletion, folder-name and error request setters always emit. Their clear functions act
 * only while the id of the shown prompt still matches.
 */
#include "OVUI/AppModel.h"

#include "OVUI/AppSettings.h"
#include "OVL10n/L10n.h"
#include "OVX11/Service/EmbeddedX11Display.h"
#include "OVUI/SaveJob.h"
#include "OVPlatform/Keychain/SecretBackend.h"
#include "OVX11/Host/X11WindowHost.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QtDebug>

#include <unistd.h>

namespace {

// Stores value and tells whether it differed.
template <typename T>
bool assignChanged(T& field, const T& value)
{
    // Needs an operator== for T. An equal value leaves the field untouched, which lets callers
    // skip redundant signals.
    if (field == value)
        return false;
    field = value;
    return true;
}

std::shared_ptr<LibraryStore> defaultStore(const AppPaths& paths)
{
    // Used only when Services carries no store; sessions then come from the sessions file under
    // the app's paths.
    return std::make_shared<RepositoryLibraryStore>(SessionRepository(paths.sessionsFile()));
}

KeychainStore makeKeychain(const std::shared_ptr<SecretBackend>& secrets)
{
    const QString service = QStringLiteral(ORV_APP_ID);
    // Without an injected secret backend the keychain store is built from the service name alone.
    return secrets ? KeychainStore(service, secrets) : KeychainStore(service);
}

}  // namespace

AppModel::AppModel(AppPaths paths, std::optional<QString> askpassHelperPath, Services services, QObject* parent)
    : QObject(parent), m_defaults(services.defaults ? *services.defaults : UserDefaults::standard()),
      m_paths(std::move(paths)), m_keychain(makeKeychain(services.secrets)),
      m_store(services.store ? services.store : defaultStore(m_paths)), m_askpassPresenter(services.askpassPresenter),
      m_saveDelay(services.saveDelay)
{
    // When no presenter is injected, the model creates one parented to itself, so Qt deletes it
    // together with the model.
    if (!m_askpassPresenter)
        m_askpassPresenter = new AskpassPresenter(this);

    // All settings are read before the X11 service, askpass and launcher are set up. makeLauncher
    // reads m_controlPersistMinutes, m_showSessionBanner and m_monitorEnabled, and the X11 service
    // takes m_x11HiDPI.
    readSettings();
    // Stored before startAskpass and makeLauncher, which hands it to the launcher only when a
    // broker exists.
    m_askpassHelperPath = std::move(askpassHelperPath);
    m_highlightOutput = AppSettings::readBool(m_defaults, AppSettings::highlightOutputKey, true);
    m_monitorEnabled = AppSettings::readBool(m_defaults, AppSettings::monitorEnabledKey, true);
    m_showSessionBanner = AppSettings::readBool(m_defaults, AppSettings::showSessionBannerKey, true);
    m_showLocalBanner = AppSettings::readBool(m_defaults, AppSettings::showLocalBannerKey, true);
    m_confirmMultilinePaste = AppSettings::readBool(m_defaults, AppSettings::confirmMultilinePasteKey, true);
    m_pasteTypography = AppSettings::readPasteTypography(m_defaults);
    m_monitorInterval = AppSettings::readMonitorInterval(m_defaults);
    m_x11HiDPI = AppSettings::readBool(m_defaults, AppSettings::x11HiDPIKey, true);

    // The X11 side exists from the start; nothing is started until a session
    // asks for a display.
    std::optional<X11ServerInstallation> installation = services.x11Installation;
    // An installation passed in wins. The system environment is searched only when asked for and
    // none was given.
    if (services.locateX11Installation && !installation)
        installation = X11ServerInstallation::locate(QProcessEnvironment::systemEnvironment());
    m_x11 = std::make_shared<X11Service>(m_paths.runtimeDirectory, std::move(installation));
    m_x11->setPrefersHiDPI(m_x11HiDPI);
    // Every X window that shows gets a window of its own on the user's desktop.
    m_x11->setWindowHostFactory([](X11WindowManager& manager, XConnection& connection) -> std::unique_ptr<QObject> {
        return std::make_unique<X11WindowHost>(manager, connection);
    });
    // A refused clipboard transfer is shown as an error message under a localized title.
    connect(m_x11.get(), &X11Service::clipboardRefused, this,
            [this](const QString& message) { setErrorMessage(ErrorMessage(L("X11 Clipboard"), message)); });
    m_x11CommandShortcuts = AppSettings::readBool(m_defaults, AppSettings::x11CommandShortcutsKey, true);
    m_x11->setTranslatesCommandShortcuts(m_x11CommandShortcuts);

    // Must run before makeLauncher, which copies m_broker into the launcher.
    startAskpass();
    m_launcher = makeLauncher();
}

AppModel::~AppModel()
{
    // A write still running works on its own snapshot; let it end before the
    // files it writes can be taken away from under it.
    if (m_saveTask)
        m_saveTask->cancel();
    // Cancelling first leaves only a write already under way to wait for.
    waitForRunningWrite();
}

void AppModel::readSettings()
{
    // Read once, in this order; nothing is written back and no change action runs.
    m_fontSize = AppSettings::readFontSize(m_defaults);
    m_appearance = AppSettings::readAppearance(m_defaults);
    m_controlPersistMinutes = AppSettings::readControlPersistMinutes(m_defaults);
}

void AppModel::startAskpass()
{
    try {
        // Any OVError while preparing directories, clearing old sockets or creating the broker
        // disables askpass. The broker is reset, and makeLauncher then leaves the helper path
        // unset.
        m_paths.prepare();
        removeStaleAskpassSockets(m_paths.runtimeDirectory);
        // The socket name carries the process id, for example askpass-4242.sock for process 4242,
        // so processes sharing one runtime directory get distinct sockets.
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
    // The setting is kept in minutes; AppSettings converts it to seconds for the builder.
    launcher.builder.controlPersistSeconds = AppSettings::controlPersistSeconds(m_controlPersistMinutes);
    launcher.builder.xauthPath = QDir(m_paths.runtimeDirectory).filePath(QStringLiteral("orv-xauth"));
    launcher.broker = m_broker;
    // The helper path is given only together with a live broker.
    if (m_broker)
        launcher.askpassHelperPath = m_askpassHelperPath;
    // Each launcher gets a new display wrapper around the one shared X11 service.
    launcher.x11 = std::make_shared<EmbeddedX11Display>(m_x11);
    // The banner options are read when the launcher is built. That is why the banner and monitor
    // setters rebuild it.
    if (m_showSessionBanner)
        launcher.banner = BannerOptions{appVersion(), m_monitorEnabled};
    return launcher;
}

void AppModel::rebuildLauncher()
{
    // Replaces the launcher that openTab passes to tabs created from now on.
    m_launcher = makeLauncher();
}

const QList<qint64>& AppModel::controlPersistChoices()
{
    return AppSettings::controlPersistChoices();
}

const QList<qint64>& AppModel::monitorIntervalChoices()
{
    return AppSettings::monitorIntervalChoices();
}

// --- Observed state ---------------------------------------------------------

void AppModel::setLibrary(const SessionLibrary& library)
{
    if (assignChanged(m_library, library))
        emit libraryChanged();
}

void AppModel::setSearchText(const QString& text)
{
    if (assignChanged(m_searchText, text))
        emit searchTextChanged();
    // Typing a search shows the session list; clearing it does not switch back.
    if (!text.isEmpty() && m_sidebarMode == SidebarMode::files)
        setSidebarMode(SidebarMode::sessions);
}

void AppModel::setSidebarMode(SidebarMode mode)
{
    if (assignChanged(m_sidebarMode, mode))
        emit sidebarModeChanged();
}

void AppModel::setSidebarSelection(const std::optional<SidebarItem>& item)
{
    if (assignChanged(m_sidebarSelection, item))
        emit sidebarSelectionChanged();
}

void AppModel::setExpandedFolders(const QSet<QUuid>& folders)
{
    if (assignChanged(m_expandedFolders, folders))
        emit expandedFoldersChanged();
}

// Always emits, even for an equal request, so presenting the same request again still notifies
// observers.
void AppModel::setEditorRequest(const std::optional<EditorRequest>& request)
{
    m_editorRequest = request;
    emit editorRequestChanged();
}

void AppModel::clearEditorRequest(const QUuid& shownID)
{
    // Clears only if the shown request is still the current one, so a late dismissal of an old
    // prompt leaves a newer request in place.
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
    // Unlike the other requests, this one emits only on change, so setting the same session twice
    // notifies once.
    if (assignChanged(m_x11MissingRequest, session))
        emit x11MissingRequestChanged();
}

void AppModel::clearX11MissingRequest(const QUuid& shownSessionID)
{
    if (m_x11MissingRequest && m_x11MissingRequest->id == shownSessionID)
        setX11MissingRequest(std::nullopt);
}

// --- Settings ---------------------------------------------------------------

void AppModel::setFontSize(double size)
{
    // On its own this only updates the model. adjustFontSize and resetFontSize also store the
    // value and push it to the open tabs.
    if (assignChanged(m_fontSize, size))
        emit fontSizeChanged();
}

// The clamped value is what gets stored and pushed. Storing and pushing happen even when clamping
// left the size unchanged.
void AppModel::adjustFontSize(double delta)
{
    setFontSize(AppSettings::clampFontSize(m_fontSize + delta));
    m_defaults.setValue(AppSettings::fontSizeKey, m_fontSize);
    pushFontSizeToTabs();
}

void AppModel::resetFontSize()
{
    // The default goes through the same clamp as adjustments.
    setFontSize(AppSettings::clampFontSize(AppSettings::defaultFontSize));
    m_defaults.setValue(AppSettings::fontSizeKey, m_fontSize);
    pushFontSizeToTabs();
}

void AppModel::setAppearance(AppearanceMode mode)
{
    // The default is written and the appearance applied even when the mode did not change.
    if (assignChanged(m_appearance, mode))
        emit appearanceChanged();
    m_defaults.setValue(AppSettings::appearanceKey, AppearanceModes::rawValue(mode));
    AppearanceModes::apply(mode);
}

void AppModel::setHighlightOutput(bool on)
{
    if (assignChanged(m_highlightOutput, on))
        emit highlightOutputChanged();
    m_defaults.setValue(AppSettings::highlightOutputKey, on);
    pushHighlightingToTabs();
}

void AppModel::setConfirmMultilinePaste(bool on)
{
    if (assignChanged(m_confirmMultilinePaste, on))
        emit confirmMultilinePasteChanged();
    m_defaults.setValue(AppSettings::confirmMultilinePasteKey, on);
    pushPasteSettingsToTabs();
}

void AppModel::setPasteTypography(TypographyFix fix)
{
    if (assignChanged(m_pasteTypography, fix))
        emit pasteTypographyChanged();
    m_defaults.setValue(AppSettings::pasteTypographyKey, TypographyFixes::rawValue(fix));
    pushPasteSettingsToTabs();
}

void AppModel::setX11HiDPI(bool on)
{
    if (assignChanged(m_x11HiDPI, on))
        emit x11HiDPIChanged();
    m_defaults.setValue(AppSettings::x11HiDPIKey, on);
    // Forwarded straight to the shared X11 service, which every launcher's display wrapper was
    // built from, so the launcher is not rebuilt.
    m_x11->setPrefersHiDPI(on);
}

void AppModel::setX11CommandShortcuts(bool on)
{
    if (assignChanged(m_x11CommandShortcuts, on))
        emit x11CommandShortcutsChanged();
    m_defaults.setValue(AppSettings::x11CommandShortcutsKey, on);
    m_x11->setTranslatesCommandShortcuts(on);
}

void AppModel::setShowSessionBanner(bool on)
{
    if (assignChanged(m_showSessionBanner, on))
        emit showSessionBannerChanged();
    m_defaults.setValue(AppSettings::showSessionBannerKey, on);
    // The banner is part of the launcher, so it is rebuilt; tabs already open are not touched
    // here.
    rebuildLauncher();
}

void AppModel::setShowLocalBanner(bool on)
{
    if (assignChanged(m_showLocalBanner, on))
        emit showLocalBannerChanged();
    m_defaults.setValue(AppSettings::showLocalBannerKey, on);
    // Local banners live on each tab rather than in the launcher, so they are pushed to the open
    // tabs.
    pushLocalBannerToTabs();
}

void AppModel::setMonitorEnabled(bool on)
{
    if (assignChanged(m_monitorEnabled, on))
        emit monitorEnabledChanged();
    m_defaults.setValue(AppSettings::monitorEnabledKey, on);
    rebuildLauncher();
}

void AppModel::setMonitorInterval(qint64 seconds)
{
    if (assignChanged(m_monitorInterval, seconds))
        emit monitorIntervalChanged();
    // Only stored. No tab, launcher or service is told here.
    m_defaults.setValue(AppSettings::monitorIntervalKey, seconds);
}

void AppModel::setControlPersistMinutes(qint64 minutes)
{
    if (assignChanged(m_controlPersistMinutes, minutes))
        emit controlPersistMinutesChanged();
    m_defaults.setValue(AppSettings::controlPersistMinutesKey, minutes);
    // makeLauncher converts this value into the control-persist seconds, so the launcher is
    // rebuilt.
    rebuildLauncher();
}
