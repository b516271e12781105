#include "OVTerminal/Engine/TerminalSession.h"

#include <algorithm>

TerminalSession::TerminalSession(QObject* parent) : QObject(parent)
{
    m_process = new PtyProcess(this);
    // Every notification of the pty comes from the event loop, never from inside a call
    // into it, so the session can act on it freely.
    connect(m_process, &PtyProcess::finished, this, &TerminalSession::processEnded);
    connect(m_process, &PtyProcess::launchFailed, this, &TerminalSession::launchFailed);

    // The output thread only posts: its reports are delivered here, on the GUI thread.
    m_output = std::make_unique<TerminalOutputThread>(25, 80, static_cast<TerminalEmulatorClient*>(this), [this] {
        QMetaObject::invokeMethod(
            this, [this] { m_output->drain(); }, Qt::QueuedConnection);
    });
    // The output thread reads the child's terminal itself: a flood never wakes the GUI
    // thread for the bytes, only for what changed on the screen.
    m_process->setOutputReceiver(m_output.get());
}

TerminalSession::~TerminalSession()
{
    // The output thread reads the pty: it stops first (output after that is dropped),
    // then the pty, which detaches from it, and only then does the output thread's object
    // go.
    m_output->stop();
    delete m_process;
    m_process = nullptr;
    // The emulator reports to this object; stop it before the members go.
    m_output.reset();
}

PtyProcess::WindowSize TerminalSession::gridSize() const
{
    // Only the GUI thread changes the size, so this needs no lock.
    const TerminalEmulator& e = m_output->emulator();
    return {uint16_t(std::clamp(e.rows(), 1, 0xFFFF)), uint16_t(std::clamp(e.columns(), 1, 0xFFFF))};
}

void TerminalSession::start(const QString& executable, const QStringList& arguments, const QStringList& environment,
                            const QString& argv0, const std::optional<QString>& workingDirectory)
{
    m_windowSize = gridSize();
    m_process->start(executable, arguments, environment, argv0, workingDirectory, m_windowSize);
}

void TerminalSession::terminate()
{
    m_process->terminate();
}

void TerminalSession::syncWindowSize()
{
    const PtyProcess::WindowSize size = gridSize();
    if (size == m_windowSize)
        return;
    m_windowSize = size;
    // Without a child the size waits for the next start.
    if (m_process->isRunning())
        m_process->setWindowSize(size);
}

void TerminalSession::processEnded(std::optional<int> exitCode)
{
    // The output still waiting, and what the filter holds, go to the screen before the
    // owner hears of the end and writes its exit message.
    m_output->whenParsed([this, exitCode] { emit finished(exitCode); }, true);
}

void TerminalSession::emulatorOutput(const char* bytes, size_t length)
{
    if (!length)
        return;
    const QByteArray block(bytes, qsizetype(length));
    m_process->write(block);
    emit childInput(block);
}

void TerminalSession::emulatorReply(const char* bytes, size_t length)
{
    if (!length)
        return;
    const QByteArray block(bytes, qsizetype(length));
    m_process->writeReply(block);
    emit childInput(block);
}

void TerminalSession::emulatorTitleChanged(const QString& title)
{
    emit titleChanged(title);
}

void TerminalSession::emulatorDirectoryChanged(const QString& report)
{
    emit directoryChanged(report);
}

void TerminalSession::emulatorBell()
{
    if (m_display)
        m_display->sessionBell();
}

void TerminalSession::emulatorClipboardCopy(const QByteArray& bytes)
{
    if (m_display)
        m_display->sessionClipboardCopy(bytes);
}

void TerminalSession::emulatorClipboardRead()
{
    if (!m_display)
        return;
    const std::optional<QByteArray> answer = m_display->sessionClipboardRead();
    if (!answer)
        return;
    const QByteArray reply = "\x1b]52;c;" + answer->toBase64() + "\x1b\\";
    emulatorOutput(reply.constData(), size_t(reply.size()));
}

void TerminalSession::emulatorAlternateScreenChanged(bool active)
{
    if (m_display)
        m_display->sessionAlternateScreenChanged(active);
}

void TerminalSession::setDisplay(TerminalSessionDisplay* display)
{
    m_display = display;
    // Damage wakes the GUI thread again once a view looked and found none; a view that
    // goes, or one that comes, has not looked yet.
    auto grid = m_output->lock();
    m_output->damageSettled();
}

void TerminalSession::emulatorDamaged()
{
    if (m_display) {
        m_display->sessionDamaged();
        return;
    }
    // Nobody draws: the grid keeps its damage for a view to come.
    auto grid = m_output->lock();
    m_output->damageSettled();
}
