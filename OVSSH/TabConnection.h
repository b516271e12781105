#pragma once

#include "OVModels/Session.h"
#include "OVPlatform/Core/OVError.h"

#include <QObject>
#include <QString>

#include <exception>
#include <optional>

// Where a tab's program stands: not started, being started, running, ended or
// failed to start.
struct ConnectionState {
    enum class Kind { idle, connecting, running, exited, failed };
    Kind kind = Kind::idle;
    std::optional<int> exitCode;  // exited: absent after a signal or a close
    // failed: why, kept as the error and worded by failure() where it is shown,
    // so that a banner showing it follows a switch of the language.
    std::exception_ptr error;
    // exited: ssh refused the host because its key is not the one known for it; the
    // host as ssh names it in known_hosts (what ssh-keygen -R takes).
    std::optional<QString> changedHostKey;

    static ConnectionState idle() { return {}; }
    static ConnectionState connecting() { return {Kind::connecting, {}, {}}; }
    static ConnectionState running() { return {Kind::running, {}, {}}; }
    static ConnectionState exited(std::optional<int> code) { return {Kind::exited, code, {}}; }
    static ConnectionState refusedChangedHostKey(std::optional<int> code, QString host)
    {
        return {Kind::exited, code, {}, std::move(host)};
    }
    static ConnectionState failed(std::exception_ptr error) { return {Kind::failed, {}, std::move(error)}; }
    // A failure in words that stay as they are (ssh's, the system's).
    static ConnectionState failed(const QString& reason) { return failed(std::make_exception_ptr(OVError(reason))); }

    // failed: why, in the language of the moment.
    QString failure() const { return error ? describeError(error) : QString(); }

    // Something runs or is being started: the tab counts as connected.
    bool isActive() const { return kind == Kind::connecting || kind == Kind::running; }
    // Two failures that read alike are the same state to whoever shows it.
    bool operator==(const ConnectionState& other) const
    {
        return kind == other.kind && exitCode == other.exitCode && changedHostKey == other.changedHostKey
               && (error == other.error || failure() == other.failure());
    }
};

// What the models riding on a tab's ssh connection (file browser, server monitor)
// see of the tab: its session and the state of its program, without the terminal
// and its widgets. The tab owns one and keeps it current; a test may build one and
// set its fields itself. Main thread only.
//
// Observation: each field has a change signal, emitted only when the value changes.
class TabConnection : public QObject {
    Q_OBJECT
public:
    explicit TabConnection(QObject* parent = nullptr);

    // The ssh session of the tab; absent for a local tab.
    const std::optional<Session>& session() const { return m_session; }
    const ConnectionState& state() const { return m_state; }

    void setSession(const std::optional<Session>& session);
    void setState(const ConnectionState& state);

signals:
    void sessionChanged();
    void stateChanged();

private:
    std::optional<Session> m_session;
    ConnectionState m_state;
};
