#pragma once

#include "OVTerminal/Engine/TerminalEmulator.h"
#include "OVTerminal/Engine/TerminalOutputFilter.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Filters and parses one terminal's output on a thread of its own ("orv-term-parse"),
// so a flood of output never holds up the GUI thread, which only draws what changed.
//
// The child's output is handed over with post(), from the pty's reader thread or the
// GUI thread; the GUI thread reads or changes the grid only while it holds lock(). The parse thread takes the same lock for at most SliceBytes
// of output at a time and steps aside while the GUI thread waits for it, so the GUI
// never waits for more than one slice.
//
// Everything the emulator reports (answers for the child, title, bell, clipboard,
// damage) reaches the GUI client in order inside drain(), always on the GUI thread:
// reports made on the parse thread call `wake` (which must only post a drain() to the
// GUI thread); the GUI thread calls drain() itself after it changed the grid.
class TerminalOutputThread final : private TerminalEmulatorClient {
public:
    // Output parsed per hold of the grid lock: a fraction of a millisecond.
    static constexpr qsizetype SliceBytes = 16 * 1024;
    // Output posted while the thread is busy is joined up to this size per piece.
    static constexpr qsizetype JoinBytes = 64 * 1024;
    // Output waiting beyond this: post() asks the caller to stop reading for a while.
    static constexpr qsizetype QueueLimit = 1024 * 1024;
    // A filter's held tail goes to the terminal this long after the last chunk.
    static constexpr int FlushDelayMs = 15;
    // While output floods in, the GUI thread hears of new damage at most this often
    // (a frame is 16 ms): it draws once per frame whatever the number of slices.
    static constexpr std::chrono::milliseconds DamageWakeInterval{8};

    TerminalOutputThread(int rows, int columns, TerminalEmulatorClient* gui, std::function<void()> wake);
    ~TerminalOutputThread() override;
    TerminalOutputThread(const TerminalOutputThread&) = delete;
    TerminalOutputThread& operator=(const TerminalOutputThread&) = delete;

    // ---- GUI thread ----

    // The grid, for as long as the lock is held.
    std::unique_lock<std::mutex> lock();
    TerminalEmulator& emulator() { return *m_emulator; }
    const TerminalEmulator& emulator() const { return *m_emulator; }

    // The filter for the output posted after this call.
    void setFilter(std::unique_ptr<TerminalOutputFilter> filter);
    TerminalOutputFilter* filter() const { return m_filterShown; }

    // The child's output, through the filter; any thread. Returns false when so much
    // waits that the caller should stop reading; `room` runs on the output thread once
    // there is room again (reading resumes however busy the GUI thread is). Small pieces posted while the thread is busy are joined, so
    // a flood of short reads costs the parse thread one hand-over per block.
    bool post(const QByteArray& bytes);
    bool post(const char* bytes, qsizetype length);
    void setRoomCallback(std::function<void()> room) { m_room = std::move(room); }
    // The system's own text, straight to the terminal after everything posted before:
    // parsed at once when nothing waits.
    void write(const QByteArray& bytes);
    // `then` runs inside drain() once everything posted so far is parsed, and the
    // filter's held tail too when `flushFilter`.
    void whenParsed(std::function<void()> then, bool flushFilter);

    // Bytes for the child that the GUI thread made itself beside the emulator's encoders:
    // they reach the client in order with what the encoders made (lock held).
    void reportOutput(const QByteArray& bytes) { emulatorOutput(bytes.constData(), size_t(bytes.size())); }

    // Delivers the reports waiting for the GUI client.
    void drain();

    // Ends the thread; what waited is dropped. Safe to call again.
    void stop();

private:
    struct Item {
        enum class Kind { output, text, done, filter } kind;
        QByteArray bytes;
        std::function<void()> then;
        bool flushFilter = false;
        std::shared_ptr<TerminalOutputFilter> filter;
    };
    struct Report {
        enum class Kind { output, reply, title, directory, bell, clipboardCopy, clipboardRead, alternateScreen, call };
        Kind kind;
        QByteArray bytes;
        QString text;
        bool flag = false;
        std::function<void()> call;
    };

    void run();
    void handle(Item& item);
    void parse(const QByteArray& bytes);
    void flushFilter();
    void report(Report report);
    void changed();
    void releaseDamage();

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
    std::function<void()> m_room;
    std::unique_ptr<TerminalEmulator> m_emulator;

    std::mutex m_gridMutex;
    std::atomic<int> m_guiWaiting{0};

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<Item> m_queue;
    qsizetype m_queued = 0;
    bool m_busy = false;        // the parse thread works on an item
    bool m_guiWriting = false;  // the GUI thread parses its own text: the queue waits
    bool m_full = false;
    bool m_stopping = false;

    std::mutex m_reportMutex;
    std::vector<Report> m_reports;
    bool m_damaged = false;
    bool m_wakePosted = false;
    // Damage the parse thread found but did not wake the GUI thread for yet: it does so
    // before it waits for more work, or with a later slice.
    std::atomic<bool> m_damageHeld{false};
    std::chrono::steady_clock::time_point m_lastDamageWake;
    std::thread::id m_parseThreadId;
    bool m_draining = false;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);

    // Parse thread only.
    std::shared_ptr<TerminalOutputFilter> m_filter;
    bool m_filterFollows = true;  // the filter saw all output so far
    bool m_filterHolds = false;   // it holds a tail back
    TerminalOutputFilter* m_filterShown = nullptr;

    std::thread m_thread;
};
