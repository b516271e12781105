#pragma once

#include "OVSSH/AskpassBroker.h"
#include "OVSSH/SSHCommandBuilder.h"
#include "OVModels/Session.h"
#include "OVSSH/SessionBanner.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <functional>
#include <optional>

// Gives X11 sessions their display. Implemented by the application shell over the
// X11 service; runs on the main thread and may fail (throws OVError).
class X11DisplayProviding {
public:
    virtual ~X11DisplayProviding() = default;
    // The value for DISPLAY, such as ":1".
    virtual QCoro::Task<QString> prepareDisplay() = 0;
};

// The session-banner settings the root model gives the launcher.
struct BannerOptions {
    QString appVersion;
    bool monitoring = true;
    bool operator==(const BannerOptions&) const = default;
};

// Whether ssh prints the banner after login (from a file, through LocalCommand)
// or the tab writes it at once.
enum class BannerTiming { afterAuthentication, beforeConnecting };

// Everything a tab needs to start ssh for one session, and what must be released
// after the run.
struct SSHLaunchSpec {
    QString executable;
    QStringList arguments;
    QStringList environment;  // complete, "NAME=value", sorted
    std::optional<QString> askpassToken;
    std::shared_ptr<SignInProcess> signIn;  // with the token: the tab attaches ssh's process
    QString commandLine;                    // for display; does not show what installBanner adds
    QStringList notices;                    // lines the tab writes before ssh starts
    std::optional<SessionBanner> banner;
    BannerTiming bannerTiming = BannerTiming::beforeConnecting;
    std::optional<QString> bannerFile;
    // The host as ssh names it in known_hosts: its HostKeyAlias, else the resolved host
    // name, as "[host]:port" when the port is not 22.
    QString knownHostsName;

    bool operator==(const SSHLaunchSpec&) const = default;
};

// The banner file could not be written; the tab then writes the banner itself.
class BannerFileError : public OVError {
public:
    BannerFileError();
};

// The X display each X11 master connection of this run was started with ("" for
// none). ssh's master gives every tab that shares it the display it started with,
// so an X11 tab shares only a master started with the display running now.
// Reached on the main thread only.
class X11MasterDisplays {
public:
    std::optional<QString> displayOf(const QString& master) const;
    void record(const QString& master, const QString& display);
    // What identifies a session's master: its ssh options, control path among them.
    static QString key(const Session& session, const SSHCommandBuilder& builder);

private:
    QHash<QString, QString> m_displays;
};

// No ssh may start in this run (SSHLauncher::unavailable says why).
class LaunchUnavailable : public OVError {
public:
    using OVError::OVError;
};

// Prepares one ssh launch of a session and cleans up after it. A plain value;
// the broker and the X11 provider are shared.
//
// Order for one run: prepare; installBanner when the banner is printed after
// authentication; start ssh; then finish exactly once when ssh has ended, failed
// to start, or the tab closed (also while prepare was still running).
struct SSHLauncher {
    SSHCommandBuilder builder;
    std::shared_ptr<AskpassBroker> broker;
    std::optional<QString> askpassHelperPath;
    std::shared_ptr<X11DisplayProviding> x11;
    std::optional<BannerOptions> banner;
    std::shared_ptr<X11MasterDisplays> x11Masters = std::make_shared<X11MasterDisplays>();
    // How many tabs of this run are connecting or running over the session's
    // master connection, the tab being prepared among them; called on the main
    // thread. Unset: not known, and a running master counts as shared with a tab.
    std::function<int(const Session&)> tabsOnMaster;
    // Why the folder of the control and askpass sockets cannot be had safely, when
    // it cannot: prepare then fails, saying so, and nothing starts. Worded when
    // the failure is shown.
    SharedWording unavailable;

    // Throws BuildError or LaunchUnavailable only; every later problem is absorbed. Blocking steps
    // (ssh -G, the master check) run on the worker pool; the X11 provider is
    // awaited on the calling thread.
    QCoro::Task<SSHLaunchSpec> prepare(Session session, bool isSaved) const;

    QStringList environment(const std::optional<QString>& token, const QMap<QString, QString>& extra) const;

    // Writes the banner to a 0600 file in the control directory and makes ssh
    // print it after login. Throws BannerFileError and then leaves the launch as
    // it was.
    void installBanner(const QString& text, SSHLaunchSpec& spec) const;

    // Drops the askpass registration and the banner file. Harmless to repeat.
    void finish(const SSHLaunchSpec& spec) const;
};
