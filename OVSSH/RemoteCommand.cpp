#include "OVSSH/RemoteCommand.h"

#include "OVPlatform/Core/ChildProcess.h"
#include "OVPlatform/Core/WorkerPool.h"

namespace RemoteCommand {

Result runBlocking(const QString& command, const Session& session, const SSHCommandBuilder& builder,
                   const CancellationToken& token)
{
    ChildProcess::Options options;
    options.program = builder.sshPath;
    options.arguments = builder.muxArguments(session, std::nullopt, QStringList{command});
    options.stdoutMode = ChildProcess::Output::Pipe;
    // Throws CancelledError when the token fired: the multiplexing client exits
    // with 255 when terminated, which must not pass for the command's own result.
    const ChildProcess::Result outcome = ChildProcess::run(options, std::nullopt, token);
    if (outcome.exit.signaled)
        throw CancelledError();
    return Result{outcome.output, outcome.exit.code};
}

QCoro::Task<Result> run(QString command, Session session, SSHCommandBuilder builder, CancellationToken token)
{
    auto task = WorkerPool::run(
        [command, session, builder, token] { return runBlocking(command, session, builder, token); });
    co_return co_await std::move(task);
}

}  // namespace RemoteCommand
