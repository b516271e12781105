#pragma once

#include "OVPlatform/Core/PtyOutputReceiver.h"
#include "OVTerminal/Engine/TerminalEmulator.h"
#include "OVTerminal/Engine/TerminalOutputFilter.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Reads, filters and parses one terminal's output on a thread of its own
// ("orv-term-parse"), so a flood of output never holds up the GUI thread, which only
// draws what changed.
//
// The thread reads the child's terminal itself (PtyOutputReceiver): it waits in poll()
// only once the terminal runs dry, reads what it holds into one buffer kept for the
// thread's life, and parses it there, so the bytes pass no other thread and no queue.
// While it parses it does not read: a child that writes faster blocks in its writes.
//
// The GUI thread reads or changes the grid only while it holds lock(). The parse thread
// takes the same lock for at most SliceBytes of output at a time and steps aside while
// the GUI thread waits for it, so the GUI never waits for more than one slice.
//
// Everything the emulator reports (answers for the child, title, bell, clipboard) reaches
// the GUI client in order inside drain(), always on the GUI thread: reports made on the
// parse thread call `wake` (which must only post a drain() to the GUI thread); the GUI
// thread calls drain() itself after it changed the grid. Damage wakes the GUI thread once;
// after that the view draws frame after frame and takes the damage itself, and only a
// frame that finds none (damageSettled()) lets the next damage wake it again: a flood
// costs the GUI thread one wake-up per frame, whatever the number of reads.
class TerminalOutputThread final : private TerminalEmulatorClient, public PtyOutputReceiver {
public:
    // Output parsed per hold of the grid lock: a fraction of a millisecond.
    static constexpr qsizetype SliceBytes = 16 * 1024;
    // Reads from the terminal gather up to this much before it is parsed; a read returns
    // what the terminal holds, a few kilobytes, so a flood is parsed in blocks this size.
    static constexpr qsizetype ReadBufferSize = 64 * 1024;
    // A filter's held tail goes to the terminal this long after the last chunk.
    static constexpr int FlushDelayMs = 15;

    TerminalOutputThread(int rows, int columns, TerminalEmulatorClient* gui, std::function<void()> wake);
    ~TerminalOutputThread() override;
    TerminalOutputThread(const TerminalOutputThread&) = delete;
    TerminalOutputThread& operator=(const TerminalOutputThread&) = delete;

    // ---- GUI thread ----

    // The grid, for as long as the lock is held.
    std::unique_lock<std::mutex> lock();
    TerminalEmulator& emulator() { return *m_emulator; }
    const TerminalEmulator& emulator() const { return *m_emulator; }

    // The filter for the output read after this call.
    void setFilter(std::unique_ptr<TerminalOutputFilter> filter);
    TerminalOutputFilter* filter() const { return m_filterShown; }

    // Output of the child that reached us some other way than the terminal the thread
    // reads (any thread): through the filter, after everything read or posted before it.
    // It waits in a queue, so the caller bounds what it posts.
    void post(const QByteArray& bytes);
    void post(const char* bytes, qsizetype length);
    // The system's own text, straight to the terminal after everything read before:
    // parsed at once when the thread is not busy with output.
    void write(const QByteArray& bytes);
    // The same for text laid out for the terminal's width (TerminalEmulator::writeLaidOut).
    void writeLaidOut(TerminalEmulator::Layout layout);
    // `then` runs inside drain() once everything read or posted so far is parsed, and the
    // filter's held tail too when `flushFilter`.
    void whenParsed(std::function<void()> then, bool flushFilter);

    // Bytes for the child that the GUI thread made itself beside the emulator's encoders:
    // they reach the client in order with what the encoders made (lock held).
    void reportOutput(const QByteArray& bytes) { emulatorOutput(bytes.constData(), size_t(bytes.size())); }

    // Delivers the reports waiting for the GUI client.
    void drain();

    // With lock() held, by a view that took the grid's damage for a frame and found none:
    // the next damage wakes the GUI thread again (until then the view's frames pick it up).
    void damageSettled();

    // PtyOutputReceiver, on the thread that owns the child's PtyProcess (the GUI thread).
    void attachTerminal(int fd, std::function<void()> hungUp) override;
    void detachTerminal() override;
    void receiveOutput(const char* bytes, qsizetype length) override { post(bytes, length); }

    // Ends the thread; what waited is dropped. Safe to call again.
    void stop();

private:
    struct Item {
        enum class Kind { output, text, done, filter } kind;
        QByteArray bytes;
        std::function<void()> then;
        bool flushFilter = false;
        std::shared_ptr<TerminalOutputFilter> filter;
        TerminalEmulator::Layout layout;  // text: laid out instead of the bytes
    };
    struct Report {
        enum class Kind { output, reply, title, directory, bell, clipboardCopy, clipboardRead, alternateScreen, call };
        Kind kind;
        QByteArray bytes;
        QString text;
        bool flag = false;
        std::function<void()> call;
    };
    enum class ReadResult { dry, more, hungUp };

    void run();
    ReadResult readTerminal(int fd);
    void wakeLocked();
    void handle(Item& item);
    void output(const QByteArray& bytes);
    void parse(const QByteArray& bytes);
    // The system's own text (bytes or a layout), to the emulator with the grid locked.
    void writeText(const Item& item);
    void writeOwn(Item item);
    void flushFilter();
    void report(Report report);
    void changed();

    // TerminalEmulatorClient, called on whichever thread writes to the emulator.
    void emulatorOutput(const char* bytes, size_t length) override;
    void emulatorReply(const char* bytes, size_t length) override;
    void emulatorTitleChanged(const QString& title) override;
    void emulatorDirectoryChanged(const QString& report) override;
    void emulatorBell() override;
    void emulatorClipboardCopy(const QByteArray& bytes) override;
    void emulatorClipboardRead() override;
    void emulatorAlternateScreenChanged(bool active) override;
    void emulatorDamaged() override;

    TerminalEmulatorClient* m_gui;
    std::function<void()> m_wake;
    std::unique_ptr<TerminalEmulator> m_emulator;

    std::mutex m_gridMutex;
    std::atomic<int> m_guiWaiting{0};

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<Item> m_queue;
    bool m_busy = false;        // the parse thread works on output or an item
    bool m_guiWriting = false;  // the GUI thread parses its own text: the thread waits
    bool m_stopping = false;
    // The terminal to read (-1: none) and what to call when it hangs up.
    int m_terminal = -1;
    std::function<void()> m_hungUp;
    bool m_terminalInUse = false;  // the thread polls or reads it: detachTerminal() waits
    bool m_sleeping = false;       // in poll(): work is announced through m_wakeFd
    bool m_wakeSent = false;
    int m_wakeFd = -1;

    std::mutex m_reportMutex;
    std::vector<Report> m_reports;
    bool m_wakePosted = false;
    bool m_damaged = false;        // damage to tell the GUI client of in drain()
    bool m_damageNoticed = false;  // the GUI knows of damage and will look at the grid
    bool m_draining = false;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);

    // Parse thread only.
    std::unique_ptr<char[]> m_readBuffer;
    std::shared_ptr<TerminalOutputFilter> m_filter;
    bool m_filterFollows = true;  // the filter saw all output so far
    bool m_filterHolds = false;   // it holds a tail back
    TerminalOutputFilter* m_filterShown = nullptr;

    std::thread m_thread;
};
