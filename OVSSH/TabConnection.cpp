/*
 * The setters store a new session or state and emit the matching signal only when assignChanged
 * reports a change.
 */
#include "OVSSH/TabConnection.h"

#include "OVPlatform/Core/AssignChanged.h"

TabConnection::TabConnection(QObject* parent) : QObject(parent) {}

void TabConnection::setSession(const std::optional<Session>& session)
{
    if (assignChanged(m_session, session))
        emit sessionChanged();
}

void TabConnection::setState(const ConnectionState& state)
{
    if (assignChanged(m_state, state))
        emit stateChanged();
}
