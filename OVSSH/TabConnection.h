#pragma once

#include "OVModels/Session.h"

#include <QObject>
#include <QString>

#include <optional>

// Where a tab's program stands: not started, being started, running, ended or
// failed to start.
struct ConnectionState {
    enum class Kind { idle, connecting, running, exited, failed };
    Kind kind = Kind::idle;
    std::optional<int> exitCode;  // exited: absent after a signal or a close
    QString failure;              // failed: why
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
    static ConnectionState failed(QString reason) { return {Kind::failed, {}, std::move(reason)}; }

    // Something runs or is being started: the tab counts as connected.
    bool isActive() const { return kind == Kind::connecting || kind == Kind::running; }
    bool operator==(const ConnectionState&) const = default;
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
