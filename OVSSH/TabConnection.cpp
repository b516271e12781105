#include "OVSSH/TabConnection.h"

TabConnection::TabConnection(QObject* parent) : QObject(parent) {}

void TabConnection::setSession(const std::optional<Session>& session)
{
    if (m_session == session)
        return;
    m_session = session;
    emit sessionChanged();
}

void TabConnection::setState(const ConnectionState& state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}
