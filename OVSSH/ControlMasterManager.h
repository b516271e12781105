#pragma once

#include "OVSSH/SSHCommandBuilder.h"
#include "OVModels/Session.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <optional>

// What the rest of the system needs of a session's master connection: whether it
// is up, making way for a new one, and at quit, asking the masters to exit.
namespace ControlMasterManager {

// `ssh -O check` with the session's own options; false on any failure. Blocking.
bool isMasterRunningBlocking(const Session& session, const SSHCommandBuilder& builder);
QCoro::Task<bool> isMasterRunning(Session session, SSHCommandBuilder builder);

// `ssh -O stop`: the master stops taking new tabs and frees its control path for
// a new master, while the tabs it serves go on. Blocking.
void stopListeningBlocking(const Session& session, const SSHCommandBuilder& builder);

// Tells every master whose control socket in `directory` starts with "cm-" (and,
// when given, with one of `socketPrefixes`) to exit, one after another, giving
// each up to two seconds. Other files are never touched. Blocking.
void closeAll(const QString& directory, const std::optional<QSet<QString>>& socketPrefixes, const QString& sshPath);

}  // namespace ControlMasterManager
