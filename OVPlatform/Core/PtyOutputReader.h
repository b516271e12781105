#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Reads a terminal's output on a thread of its own ("orv-pty-reader") for an owner that
// takes it on its own thread (a PtyProcess without a PtyOutputReceiver). The kernel holds
// only a few kilobytes for a pseudo-terminal, so a child writing fast output would
// otherwise stop every time its owner is busy with the previous chunk; with the reader
// the two run side by side. The reader keeps reading while the terminal has output and
// waits in poll() only once it has none, so a flood costs one system call per read.
// Reads that follow one another in a flood are gathered and handed over together, up
// to 64 KiB; output that comes alone is handed over once the read after it finds none.
//
// Output waits in a queue of bounded size and `wake` tells the owner's thread to take()
// it; when the owner falls behind, the reader stops reading and the child blocks in its
// writes, as it would on any slow terminal.
class PtyOutputReader {
public:
    // Output is handed over in blocks of at most this many bytes, so one block is a
    // bounded amount of work for the owner's thread.
    static constexpr qsizetype BlockSize = 256 * 1024;
    // The reader stops reading while this much output waits.
    static constexpr qsizetype QueueLimit = 1024 * 1024;

    // `fd` is the terminal's non-blocking master side; it stays open until stop().
    // `wake` runs on the reader's thread when output is queued while none was waiting,
    // and when the terminal hangs up; it must only post work to the owner's thread.
    PtyOutputReader(int fd, std::function<void()> wake);
    ~PtyOutputReader();
    PtyOutputReader(const PtyOutputReader&) = delete;
    PtyOutputReader& operator=(const PtyOutputReader&) = delete;

    struct Batch {
        QByteArray bytes;
        bool more = false;    // more output is waiting: take again
        bool hungUp = false;  // the terminal hung up and everything before it was taken
    };
    // The oldest block of output. While `more` is false, the next output calls `wake` again.
    Batch take();

    // Ends the thread; output it had read stays to be taken, and the descriptor is the
    // caller's alone afterwards.
    void stop();

private:
    void run();
    bool handOver(const char* bytes, qsizetype length);

    int m_fd;
    int m_stopFd = -1;
    std::function<void()> m_wake;

    std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<QByteArray> m_queue;
    qsizetype m_queued = 0;
    bool m_hungUp = false;
    bool m_wakePending = false;
    bool m_stopping = false;

    std::thread m_thread;
};
