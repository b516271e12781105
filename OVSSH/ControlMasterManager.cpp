/*
 * Answers questions about a session's master connection by running the ssh client as a child
 * process with control options (-O check, stop, exit). Arguments come from SSHCommandBuilder,
 * except in closeAll, which addresses each socket directly with -S. BuildError and OVError are
 * turned into false or into no action, so callers never see an exception from these helpers.
 * isMasterRunning runs the blocking check on WorkerPool.
 */
#include "OVSSH/ControlMasterManager.h"

#include "OVPlatform/Core/ChildProcess.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QDir>

namespace ControlMasterManager {

bool isMasterRunningBlocking(const Session& session, const SSHCommandBuilder& builder)
{
    ChildProcess::Options options;
    try {
        options.arguments = builder.checkArguments(session);
    } catch (const BuildError&) {
        // When no check arguments can be built for the session, it is reported as having no
        // master.
        return false;
    }
    options.program = builder.sshPath;
    try {
        // The exit status of the check decides; when ssh cannot be run at all, the answer is
        // false.
        return ChildProcess::run(options).exit.succeeded();
    } catch (const OVError&) {
        return false;
    }
}

void stopListeningBlocking(const Session& session, const SSHCommandBuilder& builder)
{
    ChildProcess::Options options;
    try {
        options.arguments = builder.controlArguments(session, QStringLiteral("stop"));
    } catch (const BuildError&) {
        return;
    }
    options.program = builder.sshPath;
    try {
        ChildProcess::run(options);
    } catch (const OVError&) {
        // No master, or one that is gone: nothing stands in the way.
    }
}

QCoro::Task<bool> isMasterRunning(Session session, SSHCommandBuilder builder)
{
    // The lambda captures by value, so the worker gets its own copies of session and builder.
    auto task = WorkerPool::run([session, builder] { return isMasterRunningBlocking(session, builder); });
    co_return co_await std::move(task);
}

void closeAll(const QString& directory, const std::optional<QSet<QString>>& socketPrefixes, const QString& sshPath)
{
    QDir dir(directory);
    if (!dir.exists())
        return;
    // Hidden and system entries are listed as well, because a socket is not a regular file.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    for (const QString& name : names) {
        // Only entries carrying the builder's control-socket prefix are touched.
        if (!name.startsWith(SSHCommandBuilder::controlSocketPrefix))
            continue;
        // nullopt means every such socket. An empty set matches nothing, so nothing is closed.
        if (socketPrefixes) {
            bool matches = false;
            for (const QString& prefix : *socketPrefixes) {
                if (name.startsWith(prefix)) {
                    matches = true;
                    break;
                }
            }
            if (!matches)
                continue;
        }
        ChildProcess::Options options;
        options.program = sshPath;
        // -S names the socket itself, so the session's options are not needed. ssh still expects a
        // destination word after -O.
        options.arguments = {QStringLiteral("-S"), directory + QLatin1Char('/') + name, QStringLiteral("-O"),
                             QStringLiteral("exit"), QStringLiteral("orv-master")};
        ChildProcess child;
        try {
            child.start(options);
        } catch (const OVError&) {
            continue;
        }
        // Each socket gets 2000 ms, then 500 ms after terminate before the kill. The loop runs
        // sequentially, so it can take about 2.5 s per unresponsive master.
        if (!child.waitFor(2000)) {
            child.terminate();
            // The destructor reaps it (killing it if it ignores the request).
            if (!child.waitFor(500))
                child.kill();
        }
    }
}

}  // namespace ControlMasterManager
