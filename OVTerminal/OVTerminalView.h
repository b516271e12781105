#pragma once

#include "OVPlatform/Core/PtyProcess.h"
#include "OVTerminal/Engine/TerminalOutputFilter.h"
#include "OVTerminal/Display/TerminalWidget.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// How a terminal view reports to the tab that owns it. Calls arrive on the GUI thread.
class OVTerminalViewDelegate {
public:
    virtual ~OVTerminalViewDelegate() = default;
    // The program set the window title (may be empty).
    virtual void terminalTitleChanged(const QString& title) = 0;
    // The program reported its working directory, as reported (usually a file: URL).
    virtual void terminalDirectoryChanged(const std::optional<QString>& directory) = 0;
    // The child ended; no exit status when a signal ended it.
    virtual void terminalProcessTerminated(std::optional<int> exitCode) = 0;
    // The child could not be started; the text says why.
    virtual void terminalProcessFailedToStart(const QString& error) = 0;
};

// The terminal view of one tab: runs the tab's child on a pseudo-terminal, keeps the
// terminal's window size in step with the view, follows the desktop's light or dark
// appearance, opens links, serves clipboard requests and routes pastes.
class OVTerminalView : public TerminalWidget, private TerminalWidgetDelegate {
    Q_OBJECT
public:
    static constexpr double defaultFontSize = 13.0;
    static constexpr int flushDelayMs = TerminalOutputThread::FlushDelayMs;

    explicit OVTerminalView(QWidget* parent = nullptr);
    ~OVTerminalView() override;

    // Held weakly when the delegate is a QObject; otherwise it must outlive the view
    // or be cleared first.
    void setProcessDelegate(OVTerminalViewDelegate* delegate);
    OVTerminalViewDelegate* processDelegate() const;

    // The filter works on the terminal's output thread from the next output on.
    void setOutputFilter(std::unique_ptr<TerminalOutputFilter> filter) { output().setFilter(std::move(filter)); }
    TerminalOutputFilter* outputFilter() { return output().filter(); }

    // Decides what happens to a paste while a child runs (paste policy and review);
    // returns true when it took care of the text, false to paste it as it is. Given
    // whether the alternate screen is shown.
    using PasteHandler = std::function<bool(const QString& text, bool alternateScreen)>;
    void setPasteHandler(PasteHandler handler) { m_pasteHandler = std::move(handler); }

    // Opens links instead of the desktop (which opens only web and mail links).
    using LinkOpenHandler = std::function<void(const QUrl& url)>;
    void setLinkOpenHandler(LinkOpenHandler handler) { m_linkOpenHandler = std::move(handler); }

    // Starts the child with the view's current size; returns at once. Output, the end
    // and a launch failure come back through the event loop.
    void startProcess(const QString& executable, const QStringList& args, const QStringList& environment,
                      const QString& execName, const std::optional<QString>& currentDirectory);
    void terminate();
    bool isProcessRunning() const;

    // The desktop's monospaced font at `points`, limited to 8...36.
    void setFontSize(double points);
    double fontSize() const;

    // Returns whether the view took care of the text (see setPasteHandler).
    bool offerPaste(const QString& text);
    // Colours of the theme for the view's palette (light or dark desktop).
    void applyTheme();

    // The size the child's terminal has, or will get at the next start.
    PtyProcess::WindowSize windowSize() const { return m_windowSize; }
    PtyProcess& process() { return *m_process; }

public slots:
    void paste() override;
    void pasteSelection() override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void terminalSizeChanged(int columns, int rows) override;
    void terminalTitleChanged(const QString& title) override;
    void terminalDirectoryChanged(const QString& report) override;
    void terminalSend(const QByteArray& bytes) override;
    void terminalReply(const QByteArray& bytes) override;
    void terminalOpenLink(const QString& link) override;
    void terminalBell() override;
    void terminalClipboardCopy(const QByteArray& bytes) override;
    std::optional<QByteArray> terminalClipboardRead() override;

    void receive(const QByteArray& chunk);
    void outputRoom() override;
    void processEnded(std::optional<int> exitCode);
    void processFailed(const PtyProcess::LaunchFailure& failure);
    void syncWindowSize();
    PtyProcess::WindowSize currentSize() const;

    OVTerminalViewDelegate* m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
    PasteHandler m_pasteHandler;
    LinkOpenHandler m_linkOpenHandler;
    PtyProcess* m_process = nullptr;
    PtyProcess::WindowSize m_windowSize{25, 80};
};
