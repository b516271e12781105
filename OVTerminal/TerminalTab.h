#pragma once

#include "OVTerminal/Engine/TerminalSession.h"
#include "OVTerminal/Text/PastePolicy.h"
#include "OVTerminal/TerminalOutputHighlighterAdapter.h"
#include "OVSSH/SSHLauncher.h"
#include "OVSSH/TabConnection.h"
#include "OVModels/Session.h"
#include "OVPlatform/Core/PtyProcess.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class CancellationSource;
class OutputHighlighter;

// The welcome-card settings of a local tab.
struct LocalBannerOptions {
    QString appVersion;
    bool operator==(const LocalBannerOptions&) const = default;
};

// The model of one tab of the main window: an ssh session or the user's login
// shell running in the tab's own terminal session. It starts the child, writes the
// connecting, notice, banner and exit lines, follows the title and directory the
// program announces, and releases what a launch registered (askpass token, banner
// file) exactly once whenever a run ends. It makes no view: the view layer makes
// one for the session (TerminalTabView), and the tab deletes it before the session
// goes. Main thread only.
//
// Observation: each observed field has a getter and a change signal, emitted only
// when the value changes.
class TerminalTab : public QObject {
    Q_OBJECT
public:
    struct Target {
        struct SSH {
            Session session;
            bool isSaved = false;  // opened from the library (a typed-in session is not)
            bool operator==(const SSH&) const = default;
        };
        struct Local {
            bool operator==(const Local&) const = default;
        };
        std::variant<SSH, Local> value;

        static Target ssh(Session session, bool isSaved) { return {SSH{std::move(session), isSaved}}; }
        static Target local() { return {Local{}}; }
        bool isLocal() const { return std::holds_alternative<Local>(value); }
        const SSH* sshTarget() const { return std::get_if<SSH>(&value); }
        bool operator==(const Target&) const = default;
    };

    using State = ConnectionState;

    // Shows a paste review to the user; the completion takes the text to paste
    // (absent or empty: nothing) and must run on the main thread.
    using PasteReviewHandler = std::function<void(const PasteReview&, std::function<void(std::optional<QString>)>)>;
    // Sends text to the child as pasted (the view's paste: bracketed when asked for).
    using Paster = std::function<void(const QString& text)>;

    TerminalTab(Target target, SSHLauncher launcher, QObject* parent = nullptr);
    ~TerminalTab() override;

    // Welcome cards still being made (their facts gathered on the worker pool,
    // then written), in every tab. Main thread.
    static int gatheringLocalWelcomes();

    const QUuid& id() const { return m_id; }
    const Target& target() const { return m_target; }
    const State& state() const { return m_connection->state(); }
    // The tab's session and state for the models that ride on its connection; owned
    // by the tab and kept current by it.
    TabConnection* connection() const { return m_connection; }
    const std::optional<QString>& remoteTitle() const { return m_remoteTitle; }
    const std::optional<QString>& currentDirectory() const { return m_currentDirectory; }
    const QString& commandLine() const { return m_commandLine; }
    // The terminal the tab's child runs in: the engine and the pty.
    TerminalSession& terminalSession() const { return *m_session; }
    // The font size in points the tab's view shows; none: the view's own default.
    const std::optional<double>& fontSize() const { return m_fontSize; }
    void setFontSize(double points);
    const SSHLauncher& launcher() const { return m_launcher; }

    // Called right after ssh has been started, with the session.
    std::function<void(const Session&)> onLaunched;
    // When set on a local tab, the welcome card is written before every shell start.
    std::optional<LocalBannerOptions> localBanner;

    // Derived.
    std::optional<Session> session() const;
    bool isLocal() const { return m_target.isLocal(); }
    bool isSaved() const;
    QString title() const;
    QString subtitle() const;
    // "~" for `home` itself, "~/rest" inside it, the path unchanged elsewhere; only
    // whole path components count, so /home/meow is not inside /home/me.
    static QString abbreviatedPath(const QString& path, const QString& home);

    // The switch of the view's output highlighter (the highlighter itself works on the
    // terminal's output thread), and the paste routing.
    TerminalOutputHighlighterAdapter& highlighter() { return *m_highlighterAdapter; }
    const PasteSettings& pasteSettings() const { return m_pasteSettings; }
    void setPasteSettings(const PasteSettings& settings) { m_pasteSettings = settings; }
    void setPasteReviewHandler(PasteReviewHandler handler) { m_pasteReviewHandler = std::move(handler); }
    // A paste into the running child, by the paste policy: sent at once through
    // `paste`, or after the review the handler shows (`paste` is kept until then).
    // False when the policy leaves the text to be pasted as it is (no handler, or
    // nothing to decide).
    bool offerPaste(const QString& text, bool alternateScreen, Paster paste);

    // Starts the shell or ssh unless something is already starting or running.
    void connect();
    // Starts again after the end of a run (a line break first); no effect while active.
    void reconnect();
    // Stops what runs or is being started and releases the launch; writes nothing.
    void close();
    // A saved session was edited: the tab shows the new one (a running connection
    // keeps going as it was started).
    void updateSession(const Session& session);

    // What the session reports; GUI thread.
    void terminalTitleChanged(const QString& title);
    void terminalDirectoryChanged(const std::optional<QString>& directory);
    void terminalProcessTerminated(std::optional<int> exitCode);
    void terminalProcessFailedToStart(const PtyProcess::LaunchFailure& failure);
    // The same for a failure given in words that stay as they are.
    void terminalProcessFailedToStart(const QString& error);

signals:
    void targetChanged();
    void stateChanged();
    void remoteTitleChanged();
    void currentDirectoryChanged();
    void commandLineChanged();
    void fontSizeChanged();
    // A launch's registrations were released (once per prepared launch).
    void launchReleased(const SSHLaunchSpec& spec);

private:
    void setTarget(const Target& target);
    void setState(const State& state);
    void setRemoteTitle(const std::optional<QString>& title);
    void setCurrentDirectory(const std::optional<QString>& directory);
    void setCommandLine(const QString& line);

    void write(const QString& text);
    void releaseSpec();
    void releaseWith(const SSHLauncher& launcher, const SSHLaunchSpec& spec);
    // The launch operation owning `launch` is the tab's latest and may go on.
    bool isCurrentLaunch(const std::shared_ptr<CancellationSource>& launch) const;

    void startLocalShell();
    void launchLocalShell();
    void startSSH(const Session& session, bool isSaved);
    void sshPrepared(const SSHLauncher& launcher, const Session& session, SSHLaunchSpec spec);

    // The launch operations hold the tab weakly and re-check it after every await.
    static QCoro::Task<void> runLocalWelcome(QPointer<TerminalTab> tab, LocalBannerOptions options,
                                             std::shared_ptr<CancellationSource> cancel);
    static QCoro::Task<void> runSSHPreparation(QPointer<TerminalTab> tab, SSHLauncher launcher, Session session,
                                               bool isSaved, std::shared_ptr<CancellationSource> cancel);

    const QUuid m_id;
    Target m_target;
    TabConnection* m_connection = nullptr;  // a child of the tab
    std::optional<QString> m_remoteTitle;
    std::optional<QString> m_currentDirectory;
    QString m_commandLine;
    // The session outlives the view, which shows it.
    std::unique_ptr<TerminalSession> m_session;
    std::optional<double> m_fontSize;
    TerminalOutputHighlighterAdapter* m_highlighterAdapter = nullptr;  // owned by the session
    const SSHLauncher m_launcher;
    std::optional<SSHLaunchSpec> m_spec;
    // The latest launch operation's cancellation; replaced by the next launch.
    std::shared_ptr<CancellationSource> m_launchCancel;
    PasteSettings m_pasteSettings;
    PasteReviewHandler m_pasteReviewHandler;
};
