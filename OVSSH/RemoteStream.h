#pragma once

#include "OVPlatform/Core/Cancellation.h"
#include "OVSSH/SSHCommandBuilder.h"
#include "OVModels/Session.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// A long-running remote command whose output is taken line by line, over the
// session's master connection. ssh is already running when lines() returns.
// Memory stays bounded: at most the newest 4096 waiting lines (older ones are
// dropped) and a partial line of at most 1 MiB (a longer one is discarded).
class RemoteStream {
public:
    static inline constexpr int bufferedLines = 4096;
    static inline constexpr qsizetype partialLineLimit = 1048576;

    // Throws BuildError before anything starts, ChildProcessError when ssh cannot.
    static std::shared_ptr<RemoteStream> lines(const QString& command, const Session& session,
                                               const SSHCommandBuilder& builder);

    // Terminates ssh if it still runs and waits for the reader to end.
    ~RemoteStream();
    RemoteStream(const RemoteStream&) = delete;
    RemoteStream& operator=(const RemoteStream&) = delete;

    // The next line (LF removed, CR kept, invalid UTF-8 replaced); absent once the
    // stream has ended. Blocks. When the token is cancelled the stream is stopped
    // and CancelledError thrown.
    std::optional<QString> next(const CancellationToken& token = CancellationToken());
    // The same on the worker pool, for coroutines.
    static QCoro::Task<std::optional<QString>> nextLine(std::shared_ptr<RemoteStream> stream,
                                                        CancellationToken token = CancellationToken());

    // True once ssh's output has ended; lines may still be waiting.
    bool hasEnded() const;

    // The consumer is done: ssh is terminated and the stream ends.
    void stop();

    // Shared with the reader thread.
    struct State;

private:
    RemoteStream();
    std::shared_ptr<State> m_state;
};
