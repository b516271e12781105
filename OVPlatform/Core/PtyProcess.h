#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class PtyOutputReader;
class QSocketNotifier;
class SpawnedChild;
class QTimer;

// Runs one child on a pseudo-terminal at a time. Everything it reports arrives on the
// thread that owns it, from its event loop, never from inside one of its own calls.
class PtyProcess : public QObject {
    Q_OBJECT
public:
    struct WindowSize {
        uint16_t rows = 25;
        uint16_t columns = 80;
        bool operator==(const WindowSize&) const = default;
    };

    // Why a child never ran; the caller words it for the user.
    struct LaunchFailure {
        enum class Stage {
            terminal,          // no pseudo-terminal could be opened
            workingDirectory,  // the folder could not be entered
            program,           // the program could not be run
        };
        Stage stage = Stage::program;
        QString subject;  // the folder or the program's path, as given
        QString error;    // the system's text for the error
        bool operator==(const LaunchFailure&) const = default;
    };

    explicit PtyProcess(QObject* parent = nullptr);
    ~PtyProcess() override;

    // Starts `executable` (a path; a bare name is looked up in PATH) with argument
    // zero `argv0`, the further `arguments`, exactly the environment `environment`
    // ("NAME=value" entries) and, when given, the working directory. The outcome comes
    // later: output, then finished(), or launchFailed() if the program never ran.
    // Returns false (and reports nothing) while a child is still running.
    bool start(const QString& executable, const QStringList& arguments, const QStringList& environment,
               const QString& argv0, const std::optional<QString>& workingDirectory, WindowSize size);

    bool isRunning() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Input for the child; kept in order and written as the terminal takes it.
    void write(const QByteArray& bytes);
    // An answer to a query in the child's output. Answers wait behind other input and,
    // while the child does not read, at most MaxPendingReplies bytes of them are kept:
    // the oldest go first (a program can ask faster than it reads).
    void writeReply(const QByteArray& bytes);
    static constexpr qsizetype MaxPendingReplies = 64 * 1024;
    qsizetype pendingReplyBytes() const { return m_pendingReplyBytes; }
    // While held, output stays with the reader (which stops reading when its queue is
    // full, so the child blocks in its writes): for a receiver that falls behind.
    // Output that remains when the child ends is handed over all the same.
    void setOutputHeld(bool held);
    bool isOutputHeld() const { return m_outputHeld; }
    // Output for a receiver on a thread of its own: from the next start() on, output goes
    // to `sink` on the reader's thread instead of outputReceived(), without passing this
    // object's thread. When the sink returns false, reading stops (the child blocks in
    // its writes) until resumeOutput(). finished() still comes after the sink took the
    // last output; what remains when the child ends is handed over all the same (then
    // on this object's thread, whatever the sink returns).
    using OutputSink = std::function<bool(const char* bytes, qsizetype length)>;
    void setOutputSink(OutputSink sink) { m_sink = std::move(sink); }
    // Any thread, while this object lives.
    void resumeOutput();
    // Applies the size to the terminal (the child gets SIGWINCH); kept for the next start.
    void setWindowSize(WindowSize size);
    WindowSize windowSize() const { return m_size; }
    // Hangs up on the child (SIGHUP to its process group); SIGKILL follows if it lingers.
    void terminate();

signals:
    void outputReceived(const QByteArray& bytes);
    // Exit status, or nothing when the child ended through a signal.
    void finished(std::optional<int> exitCode);
    void launchFailed(const PtyProcess::LaunchFailure& failure);

private:
    void readOutput();
    void drainOutput();
    void flushInput();
    void childExited();
    void finish();
    void closeMaster();
    void applyWindowSize();

    int m_master = -1;
    // The running child, from its start until it has been reaped and reported.
    std::unique_ptr<SpawnedChild> m_child;
    pid_t m_pid = -1;
    WindowSize m_size;
    QByteArray m_pendingInput;
    std::deque<QByteArray> m_pendingReplies;
    qsizetype m_pendingReplyBytes = 0;
    bool m_repliesDropped = false;
    // Reads the terminal on a thread of its own; output is handed over on ours, or to
    // the sink on the reader's.
    std::unique_ptr<PtyOutputReader> m_reader;
    std::mutex m_readerMutex;  // m_reader is replaced under it, for resumeOutput()
    OutputSink m_sink;
    QSocketNotifier* m_writeNotifier = nullptr;
    QSocketNotifier* m_exitNotifier = nullptr;
    QTimer* m_exitPoll = nullptr;
    QTimer* m_drainDeadline = nullptr;
    QTimer* m_killTimer = nullptr;
    std::optional<int> m_exitCode;
    bool m_exited = false;
    bool m_hungUp = false;
    bool m_finishing = false;
    bool m_outputHeld = false;
};
