#pragma once

#include "OVPlatform/Core/PtyProcess.h"
#include "OVTerminal/Engine/TerminalOutputFilter.h"
#include "OVTerminal/Engine/TerminalOutputThread.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// What a session reports to the view that shows it; every call arrives on the GUI
// thread, in the order the program's output made it.
class TerminalSessionDisplay {
public:
    virtual ~TerminalSessionDisplay() = default;
    // The grid changed: draw the next frame. The view is told once; it then draws frame
    // after frame, taking the damage from the grid, until a frame finds none, which it
    // reports with TerminalOutputThread::damageSettled().
    virtual void sessionDamaged() = 0;
    virtual void sessionAlternateScreenChanged(bool active) = 0;
    virtual void sessionBell() = 0;
    // A program put bytes on the clipboard (OSC 52).
    virtual void sessionClipboardCopy(const QByteArray& bytes) = 0;
    // A program asked to read the clipboard; nothing means no answer is sent.
    virtual std::optional<QByteArray> sessionClipboardRead() = 0;
};

// One terminal: the engine with its output thread and the child on its pseudo-terminal.
// The child's output is read, filtered and parsed on the output thread; what the engine makes
// for the child (keys, mouse reports, pastes, answers to queries) goes straight to the
// pty. A view shows the grid (output().lock()) and is told of changes through
// TerminalSessionDisplay. GUI thread only; the session must outlive its view.
class TerminalSession : public QObject, private TerminalEmulatorClient {
    Q_OBJECT
public:
    static constexpr int FlushDelayMs = TerminalOutputThread::FlushDelayMs;

    explicit TerminalSession(QObject* parent = nullptr);
    ~TerminalSession() override;

    // The view that shows the session, or none; a view clears itself before it goes.
    // The view layer makes the view; the session's owner deletes it (through this
    // pointer) before the session goes.
    void setDisplay(TerminalSessionDisplay* display);
    TerminalSessionDisplay* display() const { return m_display; }
    // Whether the view is on screen, as the view reports it: text laid out for the
    // terminal's width (a welcome card) waits for the width the user sees.
    void setShown(bool shown) { m_shown = shown; }
    bool isShown() const { return m_display && m_shown; }
    // Text of our own (banners, exit lines), escape sequences interpreted; after the
    // output handed over before it, at once when none waits.
    void feed(const QByteArray& bytes) { m_output->write(bytes); }
    // The same for text laid out for the terminal's width, laid out again when the
    // width changes (TerminalEmulator::writeLaidOut). The layout runs on any thread.
    void feedLaidOut(TerminalEmulator::Layout layout) { m_output->writeLaidOut(std::move(layout)); }
    // The grid's width; only the GUI thread changes it, so this needs no lock.
    int columns() const { return m_output->emulator().columns(); }

    // The grid and the thread that parses into it.
    TerminalOutputThread& output() { return *m_output; }
    const TerminalOutputThread& output() const { return *m_output; }
    // The filter works on the output thread from the next output on.
    void setOutputFilter(std::unique_ptr<TerminalOutputFilter> filter) { m_output->setFilter(std::move(filter)); }

    // Starts the child with the grid's current size; returns at once. Output, the end
    // and a launch failure come back through the event loop.
    void start(const QString& executable, const QStringList& arguments, const QStringList& environment,
               const QString& argv0, const std::optional<QString>& workingDirectory);
    void terminate();
    bool isRunning() const { return m_process->isRunning(); }
    PtyProcess& process() { return *m_process; }

    // The size the child's terminal has, or will get at the next start.
    PtyProcess::WindowSize windowSize() const { return m_windowSize; }
    // Gives the child the grid's size after the view resized it.
    void syncWindowSize();

signals:
    // The program set the window title (may be empty).
    void titleChanged(const QString& title);
    // The program's OSC 7 report as it stands, usually a file: URL.
    void directoryChanged(const QString& report);
    // The child ended, after everything it wrote (and what the filter held) is parsed;
    // no exit status when a signal ended it.
    void finished(std::optional<int> exitCode);
    void launchFailed(const PtyProcess::LaunchFailure& failure);
    // Every block of bytes written to the child, in order.
    void childInput(const QByteArray& bytes);

private:
    PtyProcess::WindowSize gridSize() const;
    void processEnded(std::optional<int> exitCode);

    // TerminalEmulatorClient, always on the GUI thread (inside the output thread's drain()).
    void emulatorOutput(const char* bytes, size_t length) override;
    void emulatorReply(const char* bytes, size_t length) override;
    void emulatorTitleChanged(const QString& title) override;
    void emulatorDirectoryChanged(const QString& report) override;
    void emulatorBell() override;
    void emulatorClipboardCopy(const QByteArray& bytes) override;
    void emulatorClipboardRead() override;
    void emulatorAlternateScreenChanged(bool active) override;
    void emulatorDamaged() override;

    TerminalSessionDisplay* m_display = nullptr;
    bool m_shown = false;
    PtyProcess* m_process = nullptr;
    PtyProcess::WindowSize m_windowSize{25, 80};
    std::unique_ptr<TerminalOutputThread> m_output;
};
