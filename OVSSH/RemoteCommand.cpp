/*
 * Runs one command line through ssh with the session's multiplexing arguments, capturing standard
 * output up to an optional limit and the exit status. runBlocking blocks its caller; run moves it
 * onto WorkerPool and hands the token along.
 */
#include "OVSSH/RemoteCommand.h"

#include "OVPlatform/Core/ChildProcess.h"
#include "OVPlatform/Core/WorkerPool.h"

namespace RemoteCommand {

Result runBlocking(const QString& command, const Session& session, const SSHCommandBuilder& builder,
                   const CancellationToken& token, qsizetype outputLimit)
{
    ChildProcess::Options options;
    options.program = builder.sshPath;
    // The command travels as a single word after the ssh arguments, with no extra forwarding
    // option.
    options.arguments = builder.muxArguments(session, std::nullopt, QStringList{command});
    options.stdoutMode = ChildProcess::Output::Pipe;
    options.outputLimit = outputLimit;
    // Throws CancelledError when the token fired: the multiplexing client exits
    // with 255 when terminated, which must not pass for the command's own result.
    const ChildProcess::Result outcome = ChildProcess::run(options, std::nullopt, token);
    // A signal death that came with a cut output is taken as the stop caused by the limit and
    // returned as a cut result. Any other signal death is reported as cancellation.
    if (outcome.exit.signaled && !outcome.outputCut)
        throw CancelledError();
    // status is ssh's own exit code.
    return Result{outcome.output, outcome.exit.code, outcome.outputCut};
}

QCoro::Task<Result> run(QString command, Session session, SSHCommandBuilder builder, CancellationToken token,
                        qsizetype outputLimit)
{
    // Everything is captured by value, so the worker never refers to the coroutine's parameters.
    auto task = WorkerPool::run([command, session, builder, token, outputLimit] {
        return runBlocking(command, session, builder, token, outputLimit);
    });
    co_return co_await std::move(task);
}

}  // namespace RemoteCommand
