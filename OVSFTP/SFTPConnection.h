#pragma once

// One SFTP version 3 session carried by one child process (ssh in multiplexing
// mode asking for the "sftp" subsystem, or an sftp-server). Any number of requests
// may be outstanding; replies are matched to their requests by id.
//
// Who reads the replies: a thread that waits for a reply reads the child's output
// itself while it waits (one such reader at a time; the others wait for their reply
// or for their turn to read), so a pipeline of requests costs no thread switch per
// reply. A dedicated thread ("orv-sftp-reader") watches the child's exit, its
// standard error and the hang-up of its input, and reads the output only while no
// caller has been reading it for a moment (replies nobody waits for, the version
// exchange). No request waits for ever on a child that can no longer answer: its
// exit ("ssh exited"), the end of its output (its last words on standard error, or
// "Connection closed") and a closed input while it lives on ("server closed its
// input") each fail every waiting and later request. Nor on one that lives on
// without answering (a single-threaded server blocked opening a FIFO): every wait
// has a time limit (SFTPWait).

#include "OVSFTP/SFTPFraming.h"
#include "OVSFTP/SFTPWire.h"

#include "OVPlatform/Core/Cancellation.h"
#include "OVPlatform/Core/SpawnedChild.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

// The child could not be started (missing or non-executable program).
class SFTPLaunchError : public OVError {
public:
    SFTPLaunchError(int error, const QString& executable);
    int error;
};

// A request the server has not answered within the time its caller allowed. The
// connection itself may still be usable; the server (a single-threaded one blocked
// on a FIFO, say) may also never answer anything again.
class SFTPNotAnsweringError : public OVError {
public:
    SFTPNotAnsweringError();
};

// How a caller waits for a reply: until the token is cancelled (CancelledError), or
// until the connection has delivered nothing at all for `answerTimeout`
// (SFTPNotAnsweringError). Zero takes the limit of the thread's SFTPWaitScope, else
// the connection's (SFTPConnection::answerTimeout), so no request waits for ever
// unless its connection was told to. The server answers in order, so a reply to
// any request (any byte of one) proves it alive: a request queued behind a
// transfer's replies on a slow link waits as long as they keep coming, while a
// server gone silent is told at the limit after the last thing it sent, also to
// requests sent behind others still pending (see SFTPLiveness). A request given up
// on is forgotten: its late reply is dropped.
struct SFTPWait {
    static constexpr std::chrono::milliseconds defaultAnswerTimeout = std::chrono::seconds(30);
    CancellationToken cancel;
    std::chrono::milliseconds answerTimeout{0};
};

// Lends the wait of one piece of work (a save, a transfer) to every request made on
// this thread while the scope lives, also to those its steps send without a wait of
// their own: cancelling its token ends whatever wait is under way at once, and its
// time stands where a request names none. A request sent once the token is
// cancelled (the clean-up after a Cancel) is not ended by it, so what was left
// half-done can still be put right. Scopes nest; the innermost counts.
class SFTPWaitScope {
public:
    explicit SFTPWaitScope(SFTPWait wait);
    ~SFTPWaitScope();
    SFTPWaitScope(const SFTPWaitScope&) = delete;
    SFTPWaitScope& operator=(const SFTPWaitScope&) = delete;
    // The scope of this thread, or null.
    static const SFTPWait* current();

private:
    SFTPWait m_wait;
    const SFTPWaitScope* m_previous;
};

// Marks the requests this thread sends while the scope lives as a transfer's own
// (an upload, a download, a write over a file in place). A transfer gives way to
// every other request on its connection (SFTPConnection::giveWay): the user waits
// for those. Scopes nest.
class SFTPTransferScope {
public:
    SFTPTransferScope();
    ~SFTPTransferScope();
    SFTPTransferScope(const SFTPTransferScope&) = delete;
    SFTPTransferScope& operator=(const SFTPTransferScope&) = delete;
    static bool active();
};

class SFTPPendingReply;

// What a folder transfer's walk sends goes out as its batches' requests do
// (SFTPBatchPace): a folder's STAT, its listing and the measure of its size are
// single requests, one after another, yet each one sent while the user waits for a
// listing comes before that listing's next request on a slow link. While a scope
// lives, every request its thread sends passes the gate first (which gives way to
// the other requests on the connection, and may wait for the walk's own earlier
// ones), and the gate is told of it once it is out. Scopes nest; the innermost
// gate holds.
class SFTPRequestGate {
public:
    virtual ~SFTPRequestGate() = default;
    // Never throws.
    virtual void beforeSending() = 0;
    virtual void sent(const std::shared_ptr<SFTPPendingReply>& reply) = 0;
};

class SFTPGateScope {
public:
    explicit SFTPGateScope(SFTPRequestGate& gate);
    ~SFTPGateScope();
    SFTPGateScope(const SFTPGateScope&) = delete;
    SFTPGateScope& operator=(const SFTPGateScope&) = delete;
    // The gate of this thread, or null; also null while the gate itself runs.
    static SFTPRequestGate* current();

private:
    SFTPRequestGate* m_previous;
};

class SFTPConnection;

// When the connection last showed that its server is alive: the last time bytes
// came from it, or the time a request was sent while none was pending (a server
// asked nothing has nothing to say). Requests sent while others are still pending
// count from the last byte: the clean-up after a wait that ran out (the CLOSE
// behind a transfer's unanswered WRITEs) learns at once that the server is still
// silent, instead of each waiting as long again.
class SFTPLiveness {
public:
    using Clock = std::chrono::steady_clock;
    SFTPLiveness() : m_since(Clock::now().time_since_epoch().count()) {}
    Clock::time_point quietSince() const { return Clock::time_point(Clock::duration(m_since.load())); }
    void heard() { m_since.store(Clock::now().time_since_epoch().count()); }

private:
    std::atomic<Clock::rep> m_since;
};

// Where the file data of one READ's reply may go straight from the child's output
// into the local file of a download, without passing through a buffer. The owner
// disarms it before the descriptor is closed; the connection writes only while it
// is armed, holding the lock.
struct SFTPReadTarget {
    SFTPReadTarget(int fd_, uint64_t offset_, uint32_t length_) : fd(fd_), offset(offset_), length(length_) {}
    const int fd;
    const uint64_t offset;
    const uint32_t length;  // as asked; a reply's bytes beyond it are dropped

    // Set before the reply is resolved when the connection wrote its data itself
    // (the reply then carries no payload): how much, and the write's error.
    bool used = false;
    uint64_t written = 0;
    int error = 0;

    void disarm()
    {
        std::lock_guard guard(lock);
        armed = false;
    }
    std::mutex lock;
    bool armed = true;
};

// A one-shot slot for one reply: resolved exactly once by whoever reads the reply
// (or by a connection failure), waited on by the thread that sent the request.
class SFTPPendingReply : public std::enable_shared_from_this<SFTPPendingReply> {
public:
    void resolve(SFTPResponse response);
    void reject(const SFTPError& error);
    // Blocks until the reply or the connection's error arrives, or the connection
    // has been silent for the wait's time (SFTPNotAnsweringError; the connection's
    // limit unless the wait or the thread's scope names one), or a token of the wait
    // or the scope is cancelled (CancelledError). A reply that comes after that is dropped. The waiting thread
    // may read the connection's replies meanwhile, its own and others.
    SFTPResponse wait(const SFTPWait& wait = {});
    SFTPResponse wait(const CancellationToken& cancel);
    // Waits as wait() does (and throws as it does), but leaves the reply or its
    // error to the wait() that takes it, which then returns at once: for whoever
    // paces requests by their replies without being the one that uses them.
    void awaitAnswer(const SFTPWait& wait = {});
    // Whether the reply (or the connection's error) is in, and when it came.
    bool answered();
    std::chrono::steady_clock::time_point answeredAt();
    // Whether the slot was resolved within the time given (never reads replies).
    bool waitUntilDone(std::chrono::milliseconds timeout);

private:
    friend class SFTPConnection;
    using Clock = std::chrono::steady_clock;

    SFTPResponse take();
    // Done, cancelled, out of time, or told it may read the replies now.
    bool settled();
    // Done, cancelled or out of time; with m_mutex held.
    bool finishedLocked() const;
    // When the wait runs out of time as things stand; it moves on with every byte
    // the connection receives. With m_mutex held and m_limit set.
    Clock::time_point deadlineLocked() const;
    // Sleeps on m_ready until `woken` holds or the wait runs out of time.
    template <typename Predicate>
    void sleepLocked(std::unique_lock<std::mutex>& lock, Predicate woken);
    // How long a caller reading for this slot may sleep in poll (-1: no limit).
    int pollTimeout();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_done = false;
    Clock::time_point m_answeredAt;  // once done
    bool m_cancelled = false;
    bool m_mayRead = false;  // handed the reading over by the caller that read before
    // The wait's time, set before it starts: counted from when the connection last
    // heard from its server (m_liveness), or from the start of the wait for a slot
    // of no connection's.
    std::optional<Clock::duration> m_limit;
    Clock::time_point m_waitStarted;
    std::shared_ptr<const SFTPLiveness> m_liveness;
    // The connection's limit when the request was sent.
    std::chrono::milliseconds m_defaultTimeout = SFTPWait::defaultAnswerTimeout;
    // Sent once the thread's SFTPWaitScope was cancelled: part of the clean-up.
    bool m_sentAfterCancel = false;
    uint32_t m_id = 0;  // the request's id, once sent
    std::optional<SFTPResponse> m_response;
    std::optional<SFTPError> m_error;
    // The connection whose output the waiting thread may read; empty for slots the
    // reader thread alone resolves.
    std::weak_ptr<SFTPConnection> m_connection;
    std::shared_ptr<SFTPReadTarget> m_target;  // set before the request is sent
    bool m_transfer = false;                   // sent in an SFTPTransferScope
    // When it was sent, if nothing else was pending then: its reply then shows the
    // link's own round trip, with no other reply ahead of it.
    std::optional<Clock::time_point> m_sentAlone;
};

class SFTPConnection : public std::enable_shared_from_this<SFTPConnection> {
public:
    using Environment = std::optional<QMap<QString, QString>>;

    // Starts the child, the reader thread, and completes the INIT/VERSION exchange.
    // Throws SFTPLaunchError when the child cannot start and the connection's
    // SFTPError when the exchange fails.
    // A version exchange not done within `answerTimeout` (when not zero) throws
    // SFTPNotAnsweringError.
    static std::shared_ptr<SFTPConnection> open(const QString& executable, const QStringList& arguments,
                                                const Environment& environment = std::nullopt,
                                                std::chrono::milliseconds answerTimeout = {});
    ~SFTPConnection();

    SFTPConnection(const SFTPConnection&) = delete;
    SFTPConnection& operator=(const SFTPConnection&) = delete;

    // Sends one request under a fresh id and waits for its reply, of whatever type.
    SFTPResponse request(SFTPPacketType type, QByteArrayView body);
    SFTPResponse request(SFTPPacketType type, QByteArrayView body, const SFTPWait& wait);
    // Sends one request and returns at once. `trailing` is sent after `body` without
    // copying it into the packet first (the data of a WRITE). A READ may name the
    // file its data goes to.
    std::shared_ptr<SFTPPendingReply> send(SFTPPacketType type, QByteArrayView body, QByteArrayView trailing = {},
                                           std::shared_ptr<SFTPReadTarget> target = {});

    // Terminates the child and fails every outstanding and later request with
    // "closed". Never blocks on the child.
    void close();
    bool isClosed() const;
    std::optional<SFTPError> closedError() const;

    uint32_t serverVersion() const { return m_serverVersion; }
    const QHash<QString, QString>& extensions() const { return m_extensions; }
    pid_t processId() const { return m_child->pid(); }

    // Records the connection's first error and ends every waiting request with it.
    void fail(const SFTPError& error);

    // Requests written and not yet answered (or failed, or given up on).
    size_t pendingCount() const;

    // For a transfer about to send another request: whether it may now. The server
    // answers in order, so what a transfer sends while another request waits (a
    // listing, the look before a save) only delays that request's reply on a slow
    // link, and the requests of one conversation follow each other's replies. So
    // while one waits, or was answered less than `settle` ago, a transfer with
    // requests of its own still in flight holds the next one back (false), and one
    // with none waits here until that is over (at most kGiveWayAtMost, so that a
    // stream of other requests never stops it) or it is cancelled, then goes on.
    // The most is long enough for what a user does in a row to go first: opening
    // two folders one after the other is eight replies with the closes, eight
    // seconds on a link that passes one reply a second.
    static constexpr std::chrono::seconds kGiveWayAtMost{10};
    bool giveWay(bool ownInFlight, std::chrono::nanoseconds settle, const CancellationToken& cancel);
    // The shortest time a request sent while nothing else was pending took to be
    // answered: the link's round trip without the queue of replies a transfer keeps
    // ahead of its own requests (which a transfer's own round trips include when
    // another transfer's requests are in flight too). nanoseconds::max() until one
    // is answered.
    std::chrono::nanoseconds linkRoundTrip() const;
    // When the server last showed it is alive (see SFTPLiveness).
    SFTPLiveness::Clock::time_point quietSince() const { return m_liveness->quietSince(); }

    // How long a request waits for its reply when neither its caller nor the
    // thread's SFTPWaitScope names a time; SFTPWait::defaultAnswerTimeout unless
    // changed. Zero waits without a limit. Taken by the requests sent after it.
    std::chrono::milliseconds answerTimeout() const { return std::chrono::milliseconds(m_answerTimeout.load()); }
    void setAnswerTimeout(std::chrono::milliseconds timeout) { m_answerTimeout.store(timeout.count()); }

private:
    friend class SFTPPendingReply;
    SFTPConnection() = default;

    void sendPacket(SFTPPacketType type, uint32_t id, QByteArrayView body, QByteArrayView trailing);
    // send() of a request made while this thread's SFTPGateScope lives.
    std::shared_ptr<SFTPPendingReply> sendThroughGate(SFTPPacketType type, QByteArrayView body);
    // The reader thread's body (SFTPReaderThread.cpp).
    class ReaderThread;
    void readLoop();

    // ---- reading replies (SFTPReplyReading.cpp) ----
    // Returns once `slot` is resolved or cancelled, reading the output while no other
    // thread does; returns early only when the slot is left to the reader thread.
    void awaitReply(SFTPPendingReply& slot);
    // Reads as the one reader until `slot` settles; false when reading cannot go on
    // here. Called with m_readMutex held; releases it.
    bool readFor(SFTPPendingReply& slot);
    // Gives up the reading and wakes one waiting caller to take it over.
    void releaseReading();
    void handOverReading();
    // Reads what the output holds; notes its end (or a broken stream) for the reader
    // thread. Called with m_readMutex held.
    void readAvailable();
    void wakeReadingCaller();
    void wakeReaderThread();
    // A caller that stops reading wakes the reader thread if it sleeps on its word.
    void handBackWatch();
    // Forgets a request its caller stopped waiting for.
    void abandon(const SFTPPendingReply& slot);
    // Counts a request that left m_state.pending, `answered` or given up on; with
    // m_stateMutex held.
    void leftPendingLocked(const SFTPPendingReply& slot, bool answered);
    void dispatch(QByteArrayView packet);
    void deliver(SFTPInboundReply reply);
    void takeOverLargePacket();
    void appendStderr(const char* data, size_t count);
    // Reads until the output would block; false once it has ended. Throws SFTPError
    // when the framing breaks. Called with m_readMutex held.
    bool drainOutput();
    void signalChild(int signal);

    // Owns the descriptors below; killed and reaped when the connection goes.
    std::unique_ptr<SpawnedChild> m_child;
    std::thread m_reader;     // "orv-sftp-reader", joined by the destructor
    int m_inputFD = -1;       // our end of the child's standard input (a socket)
    int m_outputFD = -1;      // read end of the child's standard output
    int m_errorFD = -1;       // read end of the child's standard error
    int m_wakeFD = -1;        // eventfd that wakes the reader thread (close, end of output)
    int m_callerWakeFD = -1;  // eventfd that wakes the caller reading the output

    // Held by whoever reads the output (a waiting caller or the reader thread); it
    // guards the framer and m_direct.
    std::mutex m_readMutex;
    std::atomic<bool> m_callerReading{false};
    std::atomic<uint64_t> m_callerReads{0};  // counts callers taking the reading up
    std::atomic<bool> m_readerThreadWantsOutput{false};
    // The reader thread sleeps until the caller that reads lets go (handBackWatch).
    std::atomic<bool> m_watchHandedOver{false};
    std::atomic<bool> m_outputEnded{false};
    std::atomic<bool> m_framingBroken{false};

    struct State {
        uint32_t nextID = 1;
        std::unordered_map<uint32_t, std::shared_ptr<SFTPPendingReply>> pending;
        std::shared_ptr<SFTPPendingReply> versionWaiter;
        std::optional<SFTPError> closedError;
        QString stderrTail;
        bool closeRequested = false;
        // Callers waiting for their reply while another thread reads.
        std::vector<SFTPPendingReply*> waitingToRead;
        // Pending requests sent outside every SFTPTransferScope, and when the last
        // of them was answered.
        size_t othersPending = 0;
        std::chrono::steady_clock::time_point othersAnswered;
    };
    mutable std::mutex m_stateMutex;
    std::condition_variable m_othersAnswered;  // with m_stateMutex
    State m_state;
    std::mutex m_writeLock;  // never held together with m_stateMutex

    std::atomic<std::chrono::milliseconds::rep> m_answerTimeout{SFTPWait::defaultAnswerTimeout.count()};
    // linkRoundTrip(), in nanoseconds; lowered with m_stateMutex held, read without
    // it by every acknowledgement of a transfer.
    std::atomic<std::chrono::nanoseconds::rep> m_linkRoundTrip{std::chrono::nanoseconds::max().count()};
    const std::shared_ptr<SFTPLiveness> m_liveness = std::make_shared<SFTPLiveness>();
    uint32_t m_serverVersion = 0;
    QHash<QString, QString> m_extensions;

    std::unique_ptr<class SFTPPacketFramer> m_framer;
    // A large reply (file data) being read straight into the buffer its reader gets,
    // instead of being framed in the shared buffer and copied out. Under m_readMutex.
    struct DirectReply {
        uint32_t id = 0;
        SFTPPacketType type = SFTPPacketType::data;
        QByteArray payload;
        qsizetype filled = 0;
        // A DATA reply whose bytes go into the file its READ named.
        std::shared_ptr<SFTPReadTarget> target;
        uint64_t bodyLeft = 0;  // of the packet, still in the output
        uint64_t wantLeft = 0;  // of those, still to go into the file
        uint64_t fileOffset = 0;
        uint64_t written = 0;
        int error = 0;
    };
    std::optional<DirectReply> m_direct;
    // Whether READs name their files: the head of each packet is then read with the
    // first word of its body, so a DATA reply can go to its file from its start.
    std::atomic<bool> m_readTargetsInUse{false};
    bool m_spliceRefused = false;  // the files here take no spliced data; copy instead
    std::vector<char> m_scratch;   // bytes of a DATA reply that go nowhere or are copied
    bool takeOverIntoFile(uint32_t id, uint32_t length);
    // Moves the next bytes of a DATA reply into its file; 1 after progress, 0 at the
    // end of the output, -1 when the output has nothing now.
    int readIntoFile();
    void writeToTarget(DirectReply& direct, const char* data, size_t count);
    void finishFileReply();
    // Buffers of file data replies already handed out, used again once their reader
    // has let go of them. Under m_readMutex.
    std::vector<QByteArray> m_spareBuffers;
    QByteArray replyBuffer(qsizetype size);
    void keepForReuse(const QByteArray& buffer);
    void dropSpareBuffersWhenIdle();
};
