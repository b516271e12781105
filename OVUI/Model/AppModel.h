#pragma once

#include "OVStorage/AppPaths.h"
#include "OVUI/Model/AppSettings.h"
#include "OVSSH/AskpassBroker.h"
#include "OVUI/Model/AskpassPresenter.h"
#include "OVStorage/KeychainStore.h"
#include "OVUI/Model/LibraryStore.h"
#include "OVTerminal/Text/PastePolicy.h"
#include "OVSSH/SSHLauncher.h"
#include "OVModels/SessionLibrary.h"
#include "OVTerminal/TerminalTab.h"
#include "OVUI/Model/TabWorkspace.h"
#include "OVUI/Model/UIRequests.h"
#include "OVPlatform/Core/UserDefaults.h"
#include "OVX11/Service/X11Service.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

class SaveJob;
class SecretBackend;
class SidebarState;

// What the root model takes from the system, replaceable for tests.
struct AppModelServices {
    UserDefaults* defaults = nullptr;                      // none: UserDefaults::standard()
    std::shared_ptr<SecretBackend> secrets;                // none: the desktop's Secret Service
    std::shared_ptr<LibraryStore> store;                   // none: "sessions.json" in the support directory
    QPointer<AskpassPresenter> askpassPresenter;           // none: the model makes its own
    std::optional<X11ServerInstallation> x11Installation;  // none: looked up in the system
    bool locateX11Installation = true;                     // false: use x11Installation as given
    std::chrono::milliseconds saveDelay{400};
    // How often the library file is looked at for what another copy of the
    // application saved to it (a shared home folder); zero: never.
    std::chrono::milliseconds libraryCheckInterval{3000};
};

// What the paste-review sheet ends with: the text to paste (absent: cancelled)
// and whether the user asked not to be asked again.
struct PasteReviewOutcome {
    std::optional<QString> text;
    bool stopAsking = false;
};

// Shows the paste-review sheet for the tab's terminal and calls back once with the
// outcome (no text when it cannot be shown). Supplied by the main window.
using PasteReviewPresenter =
    std::function<void(const PasteReview& review, TerminalTab& tab, std::function<void(PasteReviewOutcome)> done)>;

// The one root model of the application: the session library, the workspace of open tabs,
// the requests the main window presents as sheets and alerts, the user's
// settings (`AppSettings`) with their change actions, and the long-lived
// services (keychain, askpass broker, launcher, X11). What the sidebar shows
// (search, page, selection, open folders) is the window's `SidebarState`; the
// operations that depend on it are given it. Main thread only.
//
// Observation: each observed field has a getter, a setter and a change signal.
// Comparable fields signal only when the value changes; request slots signal on every
// assignment. A setting's change action
// (pushing it to the tabs, rebuilding the launcher) runs every time the
// settings store it, changed or not.
class AppModel : public QObject {
    Q_OBJECT
public:
    using Services = AppModelServices;

    static inline const QString sshPath = QStringLiteral("/usr/bin/ssh");

    AppModel(AppPaths paths, std::optional<QString> askpassHelperPath, Services services = Services(),
             QObject* parent = nullptr);
    ~AppModel() override;

    // --- Start, saving, shutdown -------------------------------------------------

    // Applies the appearance and loads the library; only the first call does
    // anything (also after a failed load). Tells what an earlier run left: writes
    // over remote files that stopped, and unsaved edits it kept.
    void start();
    // For a quit nobody is asked about (SIGTERM, SIGINT): the text of every editor
    // window with unsaved edits goes to a file of its own under the support
    // directory ("Unsaved edits"), before the windows close.
    void keepUnsavedEdits();
    // Cancels a pending save, waits for a write already running, writes the
    // library, disconnects browsers, closes tabs, stops X11 and the askpass broker
    // and tells this run's ssh masters to exit.
    void shutdown();
    bool isStarted() const { return m_started; }
    // A debounced save is waiting or writing.
    bool isSaving() const;
    // After a failed load the file on disk holds what the model does not; the
    // library is then never written, so that file is not overwritten.
    bool savesHeldBack() const { return m_savesHeldBack; }
    // Looks once at the library file for what another copy saved to it, and
    // takes that in; the timer does so every libraryCheckInterval.
    void checkLibraryFile();
    bool isCheckingLibrary() const { return m_checkingLibrary; }
    // The library on disk lags behind the one in memory: the last save failed (a
    // full disk), or an edit came while saves are held back. The quit question
    // names it; the save at quit still tries once more.
    bool hasUnsavedLibrary() const { return m_libraryUnsaved; }

    // --- Observed state ----------------------------------------------------------

    const SessionLibrary& library() const { return m_library; }
    void setLibrary(const SessionLibrary& library);

    // The open tabs with their browsers, monitors and editor windows, and the
    // selected one.
    TabWorkspace& workspace() { return m_workspace; }
    const TabWorkspace& workspace() const { return m_workspace; }

    // Request slots. The main window clears a slot when its sheet or alert closes
    // with clear…(id): a request that replaced the shown one meanwhile stays.
    const std::optional<EditorRequest>& editorRequest() const { return m_editorRequest; }
    void setEditorRequest(const std::optional<EditorRequest>& request);
    void clearEditorRequest(const QUuid& shownID);
    const std::optional<DeletionRequest>& deletionRequest() const { return m_deletionRequest; }
    void setDeletionRequest(const std::optional<DeletionRequest>& request);
    void clearDeletionRequest(const QUuid& shownID);
    const std::optional<FolderNameRequest>& folderNameRequest() const { return m_folderNameRequest; }
    void setFolderNameRequest(const std::optional<FolderNameRequest>& request);
    void clearFolderNameRequest(const QUuid& shownID);
    const std::optional<ErrorMessage>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<ErrorMessage>& message);
    void clearErrorMessage(const QUuid& shownID);
    // A session that wants X11 while no X server is available; compared as a whole.
    const std::optional<Session>& x11MissingRequest() const { return m_x11MissingRequest; }
    // The last thing the X11 side had to tell without stopping the user (a
    // clipboard transfer it refused), in the language of the moment; signalled on
    // every assignment.
    QString x11Notice() const { return wordedNow(m_x11Notice); }
    void setX11MissingRequest(const std::optional<Session>& session);
    void clearX11MissingRequest(const QUuid& shownSessionID);

    // --- Settings ----------------------------------------------------------------

    // The model runs each setting's change action (the tabs, the launcher, the
    // X11 side, the appearance) whenever the setting is stored.
    AppSettings& settings() { return m_settings; }
    const AppSettings& settings() const { return m_settings; }

    // --- Services ----------------------------------------------------------------

    const AppPaths& paths() const { return m_paths; }
    // Where the settings live; the main window keeps its frame there too.
    UserDefaults& defaults() const { return m_defaults; }
    const KeychainStore& keychain() const { return m_keychain; }
    const LibraryStore& store() const { return *m_store; }
    const SSHLauncher& launcher() const { return m_launcher; }
    const std::shared_ptr<AskpassBroker>& broker() const { return m_broker; }
    const std::optional<QString>& askpassHelperPath() const { return m_askpassHelperPath; }
    AskpassPresenter* askpassPresenter() const { return m_askpassPresenter; }
    X11Service& x11() const { return *m_x11; }
    const QSet<QString>& usedSocketPrefixes() const { return m_usedSocketPrefixes; }

    // --- Tabs and connections -----------------------------------------------------

    // Opens the saved session in a new tab; when it wants X11 and no X server is
    // installed, asks through x11MissingRequest instead.
    void connectSession(const QUuid& sessionID);
    // Opens the session with X11 forwarding off for this tab only.
    void connectWithoutX11(const Session& session);
    // connectSession for a selected session or favourite.
    void connectSelection(const std::optional<SidebarItem>& selection);
    void openLocalTerminal();
    // Creates and configures a tab with this model's settings and launcher; the
    // workspace adds it with its parts, selects it and starts it.
    std::shared_ptr<TerminalTab> openTab(const TerminalTab::Target& target);
    void duplicateTab(const QUuid& id);
    void setPasteReviewPresenter(PasteReviewPresenter presenter) { m_pasteReviewPresenter = std::move(presenter); }

    // --- Housekeeping ------------------------------------------------------------

    // Up to six saved sessions that have connected, newest first; equal dates keep
    // library order.
    QList<Session> recentSessions() const;
    static QString appVersion();
    // Removes the runtime files of processes that no longer exist: askpass sockets
    // ("askpass-<pid>.sock") and banner files ("banner-<pid>-<8 hex>.txt") that a
    // copy killed before its tabs ended left. Only plain digits with a value from
    // 1 to 2^31-1 are read as a process id; the own process and living ones keep
    // their files.
    static void removeStaleRuntimeFiles(const QString& directory);

    // --- Library editing ---------------------------------------------------------

    // The folder new sessions and folders go into, from a sidebar selection.
    std::optional<QUuid> folderForNewItems(const std::optional<SidebarItem>& selection) const;

    // The edits below that take a sidebar's state select there what they made,
    // or nothing once they removed an item.
    void newSession(std::optional<QUuid> folder);
    void editSession(const QUuid& id);
    // Saves a session from the editor. `opened` is the session as the editor found
    // it (none for a new one): only the fields the editor changed from it are laid
    // over the library's current version, so what changed the session while the
    // editor stood open (a connection, the favourite mark, a move, another copy's
    // edit) stays. A field changed on both sides takes the editor's value, the
    // user's latest act. Without `opened`, or once the session was deleted, the
    // session is saved as given.
    void saveSession(Session session, const std::optional<QString>& password, SidebarState& sidebar,
                     const std::optional<Session>& opened = std::nullopt);
    bool hasSavedPassword(const QUuid& sessionID) const;
    void removeSavedPassword(const QUuid& sessionID);
    void duplicateSession(const QUuid& id, SidebarState& sidebar);
    void toggleFavorite(const QUuid& id);
    void moveSession(const QUuid& sessionID, const std::optional<QUuid>& folder);
    void moveFolder(const QUuid& folderID, const std::optional<QUuid>& target);
    void requestDeleteSession(const QUuid& id);
    void requestDeleteFolder(const QUuid& id);
    void performDeletion(const DeletionRequest& request, SidebarState& sidebar);
    void requestNewFolder(std::optional<QUuid> parent);
    void requestRenameFolder(const QUuid& id);
    void commitFolderName(const FolderNameRequest& request, SidebarState& sidebar);
    // Moves the sessions and folders named by dropped sidebar payloads into the
    // folder (absent: top level). True when any payload named a session, or a
    // folder other than the target.
    bool handleDrop(const QStringList& payloads, const std::optional<QUuid>& folder);
    void copyCommandLine(const QUuid& id);
    QString commandLinePreview(const Session& session) const;

signals:
    void libraryChanged();
    void editorRequestChanged();
    void deletionRequestChanged();
    void folderNameRequestChanged();
    void errorMessageChanged();
    void x11MissingRequestChanged();
    void x11NoticeChanged();

private:
    void startAskpass();
    void rebuildLauncher();
    SSHLauncher makeLauncher() const;
    void scheduleSave();
    void reportSaveFailure(std::exception_ptr failure);
    static QCoro::Task<void> debouncedSave(QPointer<AppModel> model, std::shared_ptr<SaveJob> job,
                                           std::shared_ptr<SaveJob> previous, SessionLibrary snapshot,
                                           std::shared_ptr<LibraryStore> store);
    void waitForRunningWrite();
    // Removes the saved passwords of the sessions deleted in this run that
    // `written`, the library as last saved, does not hold.
    void removePasswordsOfDeletedSessions(const SessionLibrary& written);
    // Takes in the library another copy saved, with the edits made here since
    // `base` on top; tells the user of sessions both changed.
    void takeInLibrary(const SessionLibrary& base, const SessionLibrary& theirs,
                       QList<LibraryMerge::Conflict> conflicts);
    static QCoro::Task<void> checkLibraryFile(QPointer<AppModel> model, std::shared_ptr<LibraryStore> store);
    // Lets the work of the tabs and the X11 side on other threads end while this
    // model is here to take its reports, and stops the X11 side and the askpass
    // broker. Run by shutdown() and, for a model dropped without it, the destructor.
    void endBackgroundWork();

    void configureTab(TerminalTab& tab);
    void reviewPaste(const QPointer<TerminalTab>& tab, const PasteReview& review,
                     std::function<void(std::optional<QString>)> completion);
    void sessionLaunched(const Session& session);

    // A setting's change action; runs after every time it is stored.
    void applySetting(AppSettings::Setting setting);
    // Settings push into the open tabs.
    void pushFontSizeToTabs();
    void pushHighlightingToTabs();
    void pushPasteSettingsToTabs();
    void pushLocalBannerToTabs();

    // Observed state.
    SessionLibrary m_library;
    TabWorkspace m_workspace;
    std::optional<EditorRequest> m_editorRequest;
    std::optional<DeletionRequest> m_deletionRequest;
    std::optional<FolderNameRequest> m_folderNameRequest;
    std::optional<ErrorMessage> m_errorMessage;
    std::optional<Session> m_x11MissingRequest;
    SharedWording m_x11Notice;

    // Services and bookkeeping.
    UserDefaults& m_defaults;
    AppSettings m_settings;
    AppPaths m_paths;
    KeychainStore m_keychain;
    std::shared_ptr<LibraryStore> m_store;
    SSHLauncher m_launcher;
    // Outlives the launchers rebuilt on a settings change: the masters stay.
    std::shared_ptr<X11MasterDisplays> m_x11Masters = std::make_shared<X11MasterDisplays>();
    std::shared_ptr<AskpassBroker> m_broker;
    // Why the runtime folder cannot be used (someone else made it, …): no ssh
    // starts, as its sockets would land there, and each tab says why.
    SharedWording m_runtimeProblem;
    std::optional<QString> m_askpassHelperPath;
    QPointer<AskpassPresenter> m_askpassPresenter;
    std::shared_ptr<X11Service> m_x11;
    std::shared_ptr<SaveJob> m_saveTask;
    QFuture<void> m_runningWrite;
    std::chrono::milliseconds m_saveDelay;
    std::chrono::milliseconds m_libraryCheckInterval;
    QTimer m_libraryCheck;
    bool m_checkingLibrary = false;
    bool m_started = false;
    bool m_shutDown = false;
    bool m_savesHeldBack = false;
    bool m_libraryUnsaved = false;
    // Sessions deleted in this run whose saved passwords are still in the keyring.
    // Another copy sharing the library may have changed such a session meanwhile,
    // and the merge then keeps it; its password goes only at quit, once the last
    // save still finds the session gone.
    QSet<QUuid> m_passwordsOfDeletedSessions;
    QSet<QString> m_usedSocketPrefixes;
    PasteReviewPresenter m_pasteReviewPresenter;
};
