#pragma once

#include "OVPlatform/Core/Cancellation.h"
#include "OVSSH/SSHCommandBuilder.h"
#include "OVModels/Session.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

// Runs one shell command on a session's remote host over its master connection,
// without a terminal and without ever prompting.
namespace RemoteCommand {

struct Result {
    QByteArray output;  // everything the command wrote to standard output
    int status = 0;     // ssh's exit status, which carries the remote command's
    // The output reached the limit asked for: it holds that much, and the command
    // was stopped.
    bool outputCut = false;

    bool operator==(const Result&) const = default;
};

// Blocking. Throws BuildError before starting anything, ChildProcessError when ssh
// cannot start, and CancelledError when the token was cancelled (ssh is
// terminated; its own status after that is no result) or ssh died of a signal.
// `outputLimit` (when not 0) bounds the output kept.
Result runBlocking(const QString& command, const Session& session, const SSHCommandBuilder& builder,
                   const CancellationToken& token = CancellationToken(), qsizetype outputLimit = 0);

QCoro::Task<Result> run(QString command, Session session, SSHCommandBuilder builder,
                        CancellationToken token = CancellationToken(), qsizetype outputLimit = 0);

}  // namespace RemoteCommand
