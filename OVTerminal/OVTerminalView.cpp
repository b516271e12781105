#include "OVTerminal/OVTerminalView.h"

#include "OVL10n/L10n.h"
#include "OVTerminal/Engine/TerminalText.h"
#include "OVTerminal/TerminalTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>

namespace {

QString launchFailureText(const PtyProcess::LaunchFailure& failure)
{
    switch (failure.stage) {
    case PtyProcess::LaunchFailure::Stage::terminal:
        return L("cannot open a pseudo-terminal: %@", failure.error);
    case PtyProcess::LaunchFailure::Stage::workingDirectory:
        return L("cannot change to the folder %@: %@", failure.subject, failure.error);
    case PtyProcess::LaunchFailure::Stage::program:
        break;
    }
    return QStringLiteral("%1: %2").arg(failure.subject, failure.error);
}

}  // namespace

OVTerminalView::OVTerminalView(QWidget* parent) : TerminalWidget(parent)
{
    setDelegate(this);

    m_process = new PtyProcess(this);
    // Every notification of the helper comes from the event loop, never from inside a
    // call into it, so the view can act on it freely.
    connect(m_process, &PtyProcess::outputReceived, this, &OVTerminalView::receive);
    connect(m_process, &PtyProcess::finished, this, &OVTerminalView::processEnded);
    connect(m_process, &PtyProcess::launchFailed, this, &OVTerminalView::processFailed);

    setFontSize(defaultFontSize);
    applyTheme();
    resize(800, 500);
    updateGridSize();
}

OVTerminalView::~OVTerminalView()
{
    // Nothing the output thread parses may reach this object while it goes.
    stopOutput();
    setDelegate(nullptr);
}

void OVTerminalView::setProcessDelegate(OVTerminalViewDelegate* delegate)
{
    m_delegate = delegate;
    m_delegateObject = dynamic_cast<QObject*>(delegate);
    m_delegateIsObject = m_delegateObject != nullptr;
}

OVTerminalViewDelegate* OVTerminalView::processDelegate() const
{
    if (m_delegateIsObject && !m_delegateObject)
        return nullptr;
    return m_delegate;
}

void OVTerminalView::applyTheme()
{
    const TerminalTheme& theme = TerminalTheme::current(palette());
    setAnsiColors(theme.ansi);
    setDefaultColors(theme.foreground, theme.background);
    setCaretColor(theme.caret);
    update();
}

void OVTerminalView::changeEvent(QEvent* event)
{
    TerminalWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange
        || event->type() == QEvent::StyleChange)
        applyTheme();
}

void OVTerminalView::showEvent(QShowEvent* event)
{
    TerminalWidget::showEvent(event);
    syncWindowSize();
}

void OVTerminalView::setFontSize(double points)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setWeight(QFont::Normal);
    font.setPointSizeF(std::clamp(points, 8.0, 36.0));
    setTerminalFont(font);
}

double OVTerminalView::fontSize() const
{
    return terminalFont().pointSizeF();
}

PtyProcess::WindowSize OVTerminalView::currentSize() const
{
    return {uint16_t(std::clamp(rows(), 1, 0xFFFF)), uint16_t(std::clamp(columns(), 1, 0xFFFF))};
}

void OVTerminalView::startProcess(const QString& executable, const QStringList& args, const QStringList& environment,
                                  const QString& execName, const std::optional<QString>& currentDirectory)
{
    m_windowSize = currentSize();
    m_process->start(executable, args, environment, execName, currentDirectory, m_windowSize);
}

void OVTerminalView::terminate()
{
    m_process->terminate();
}

bool OVTerminalView::isProcessRunning() const
{
    return m_process->isRunning();
}

void OVTerminalView::syncWindowSize()
{
    PtyProcess::WindowSize size = currentSize();
    if (size == m_windowSize)
        return;
    m_windowSize = size;
    // Without a child the size waits for the next start.
    if (m_process->isRunning())
        m_process->setWindowSize(size);
}

void OVTerminalView::receive(const QByteArray& chunk)
{
    // Filtered and parsed on the terminal's output thread; a held tail follows 15 ms
    // after the last chunk. When the thread falls behind, reading pauses.
    if (!feedOutput(chunk))
        m_process->setOutputHeld(true);
}

void OVTerminalView::outputRoom()
{
    m_process->setOutputHeld(false);
}

void OVTerminalView::processEnded(std::optional<int> exitCode)
{
    // The output still waiting, and what the filter holds, go to the screen before the
    // tab hears of the end and writes its exit message.
    output().whenParsed(
        [this, exitCode] {
            if (OVTerminalViewDelegate* d = processDelegate())
                d->terminalProcessTerminated(exitCode);
        },
        true);
}

void OVTerminalView::processFailed(const PtyProcess::LaunchFailure& failure)
{
    const QString reason = launchFailureText(failure);
    // The reason can carry a path or name from outside: shown, never interpreted.
    feedText(QStringLiteral("\r\n")
             + L(QStringLiteral("Process launch failed: %@"), TerminalText::visibleControls(reason))
             + QStringLiteral("\r\n"));
    if (OVTerminalViewDelegate* d = processDelegate())
        d->terminalProcessFailedToStart(reason);
}

bool OVTerminalView::offerPaste(const QString& text)
{
    if (!m_pasteHandler || !m_process->isRunning())
        return false;
    return m_pasteHandler(text, isAlternateScreen());
}

void OVTerminalView::paste()
{
    QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    if (!text.isEmpty() && offerPaste(text))
        return;
    TerminalWidget::paste();
}

void OVTerminalView::pasteSelection()
{
    // The primary selection is outside text like the clipboard: the same policy and review.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return;
    QString text = clipboard->text(QClipboard::Selection);
    if (!text.isEmpty() && offerPaste(text))
        return;
    pasteText(text);
}

void OVTerminalView::terminalSizeChanged(int, int)
{
    syncWindowSize();
}

void OVTerminalView::terminalTitleChanged(const QString& title)
{
    if (OVTerminalViewDelegate* d = processDelegate())
        d->terminalTitleChanged(title);
}

void OVTerminalView::terminalDirectoryChanged(const QString& report)
{
    if (OVTerminalViewDelegate* d = processDelegate())
        d->terminalDirectoryChanged(report);
}

void OVTerminalView::terminalSend(const QByteArray& bytes)
{
    m_process->write(bytes);
}

void OVTerminalView::terminalReply(const QByteArray& bytes)
{
    m_process->writeReply(bytes);
}

void OVTerminalView::terminalOpenLink(const QString& link)
{
    QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return;
    // Only web and mail links: a file: or custom-scheme link handed to the desktop
    // could start a program of the remote side's choosing.
    if (!TerminalText::isOpenableLink(link))
        return;
    if (m_linkOpenHandler)
        m_linkOpenHandler(url);
    else
        QDesktopServices::openUrl(url);
}

void OVTerminalView::terminalBell()
{
    QApplication::beep();
}

void OVTerminalView::terminalClipboardCopy(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
}

std::optional<QByteArray> OVTerminalView::terminalClipboardRead()
{
    // A program in the terminal (possibly on a remote host) must not read the local
    // clipboard silently: it may hold passwords. Reads get no answer.
    return std::nullopt;
}
