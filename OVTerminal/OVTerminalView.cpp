#include "OVTerminal/OVTerminalView.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Terminal/TerminalText.h"
#include "OVTerminal/TerminalTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>

OVTerminalView::OVTerminalView(QWidget* parent) : TerminalWidget(parent)
{
    setDelegate(this);

    process_ = new PtyProcess(this);
    // Every notification of the helper comes from the event loop, never from inside a
    // call into it, so the view can act on it freely.
    connect(process_, &PtyProcess::outputReceived, this, &OVTerminalView::receive);
    connect(process_, &PtyProcess::finished, this, &OVTerminalView::processEnded);
    connect(process_, &PtyProcess::launchFailed, this, &OVTerminalView::processFailed);

    flushTimer_ = new QTimer(this);
    flushTimer_->setSingleShot(true);
    connect(flushTimer_, &QTimer::timeout, this, [this] {
        if (!filter_)
            return;
        QByteArray held = filter_->flush();
        if (!held.isEmpty())
            feed(held);
    });

    setFontSize(defaultFontSize);
    applyTheme();
    resize(800, 500);
    updateGridSize();
}

OVTerminalView::~OVTerminalView()
{
    setDelegate(nullptr);
}

void OVTerminalView::setProcessDelegate(OVTerminalViewDelegate* delegate)
{
    delegate_ = delegate;
    delegateObject_ = dynamic_cast<QObject*>(delegate);
    delegateIsObject_ = delegateObject_ != nullptr;
}

OVTerminalViewDelegate* OVTerminalView::processDelegate() const
{
    if (delegateIsObject_ && !delegateObject_)
        return nullptr;
    return delegate_;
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
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::StyleChange)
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

double OVTerminalView::fontSize() const { return terminalFont().pointSizeF(); }

PtyProcess::WindowSize OVTerminalView::currentSize() const
{
    return {uint16_t(std::clamp(rows(), 1, 0xFFFF)), uint16_t(std::clamp(columns(), 1, 0xFFFF))};
}

void OVTerminalView::startProcess(const QString& executable, const QStringList& args, const QStringList& environment,
                                  const QString& execName, const std::optional<QString>& currentDirectory)
{
    windowSize_ = currentSize();
    process_->start(executable, args, environment, execName, currentDirectory, windowSize_);
}

void OVTerminalView::terminate() { process_->terminate(); }

bool OVTerminalView::isProcessRunning() const { return process_->isRunning(); }

void OVTerminalView::syncWindowSize()
{
    PtyProcess::WindowSize size = currentSize();
    if (size == windowSize_)
        return;
    windowSize_ = size;
    // Without a child the size waits for the next start.
    if (process_->isRunning())
        process_->setWindowSize(size);
}

void OVTerminalView::receive(const QByteArray& chunk)
{
    if (!filter_) {
        feed(chunk);
        return;
    }
    QByteArray out = filter_->process(chunk);
    if (!out.isEmpty())
        feed(out);
    // At most one flush is pending: a held tail reaches the screen 15 ms after the
    // last chunk at the latest.
    flushTimer_->stop();
    if (filter_->hasPendingOutput())
        flushTimer_->start(flushDelayMs);
}

void OVTerminalView::processEnded(std::optional<int> exitCode)
{
    // Held output goes to the screen before the tab writes its exit message.
    flushTimer_->stop();
    if (filter_) {
        QByteArray held = filter_->flush();
        if (!held.isEmpty())
            feed(held);
    }
    if (OVTerminalViewDelegate* d = processDelegate())
        d->terminalProcessTerminated(exitCode);
}

void OVTerminalView::processFailed(const QString& reason)
{
    // The reason can carry a path or name from outside: shown, never interpreted.
    feedText(QStringLiteral("\r\n") + L(QStringLiteral("Process launch failed: %@"), TerminalText::visibleControls(reason)) +
             QStringLiteral("\r\n"));
    if (OVTerminalViewDelegate* d = processDelegate())
        d->terminalProcessFailedToStart(reason);
}

bool OVTerminalView::offerPaste(const QString& text)
{
    if (!pasteHandler_ || !process_->isRunning())
        return false;
    return pasteHandler_(text, isAlternateScreen());
}

void OVTerminalView::paste()
{
    QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    if (!text.isEmpty() && offerPaste(text))
        return;
    TerminalWidget::paste();
}

void OVTerminalView::terminalSizeChanged(int, int) { syncWindowSize(); }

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

void OVTerminalView::terminalSend(const QByteArray& bytes) { process_->write(bytes); }

void OVTerminalView::terminalOpenLink(const QString& link)
{
    QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return;
    // Only web and mail links: a file: or custom-scheme link handed to the desktop
    // could start a program of the remote side's choosing.
    if (!TerminalText::isOpenableLink(link))
        return;
    if (linkOpenHandler_)
        linkOpenHandler_(url);
    else
        QDesktopServices::openUrl(url);
}

void OVTerminalView::terminalBell() { QApplication::beep(); }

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
