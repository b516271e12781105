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
#include <optional>

class PtyOutputReader;
class PtyOutputReceiver;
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
    // A receiver that reads the terminal itself on a thread of its own: from the next
    // start() on, the terminal goes to it (PtyOutputReceiver) instead of this object's
    // reader, and outputReceived() is not emitted. finished() still comes only after the
    // receiver dealt with the last output: once it reports the hang-up, or, when a
    // background process keeps the terminal open, after the receiver was detached and
    // given what the terminal still held. The receiver outlives this object's runs.
    void setOutputReceiver(PtyOutputReceiver* receiver) { m_receiver = receiver; }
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
    void terminalHungUp(quint64 run);
    void drainOutput();
    QByteArray readLeftover();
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
    // Reads the terminal on a thread of its own and hands the output over on ours,
    // unless a receiver reads it.
    std::unique_ptr<PtyOutputReader> m_reader;
    PtyOutputReceiver* m_receiver = nullptr;
    bool m_receiverAttached = false;
    quint64 m_run = 0;  // counts the starts: a hang-up of an earlier run is ignored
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
