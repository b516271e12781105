#include "OVTerminal/OVTerminalView.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Desktop/DesktopOpener.h"
#include "OVTerminal/Engine/TerminalText.h"
#include "OVTerminal/LaunchFailureText.h"
#include "OVTerminal/TerminalTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>

OVTerminalView::OVTerminalView(TerminalSession& session, QWidget* parent) : TerminalWidget(session, parent)
{
    connect(&session, &TerminalSession::launchFailed, this, &OVTerminalView::showLaunchFailure);
    connect(this, &TerminalWidget::linkActivated, this, &OVTerminalView::openLink);
    connect(this, &TerminalWidget::bellRang, this, [] { QApplication::beep(); });
    connect(this, &TerminalWidget::clipboardCopyRequested, this, &OVTerminalView::putOnClipboard);
    // A program in the terminal (possibly on a remote host) must not read the local
    // clipboard silently: it may hold passwords. Reads get no answer (no handler).

    setFontSize(defaultFontSize);
    applyTheme();
    resize(800, 500);
    updateGridSize();
}

OVTerminalView::~OVTerminalView() = default;

OVTerminalView* OVTerminalView::of(const TerminalSession& session)
{
    return qobject_cast<OVTerminalView*>(TerminalWidget::of(session));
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
    session().syncWindowSize();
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

void OVTerminalView::showLaunchFailure(const PtyProcess::LaunchFailure& failure)
{
    // The reason can carry a path or name from outside: shown, never interpreted.
    feedText(QStringLiteral("\r\n")
             + L(QStringLiteral("Process launch failed: %@"), TerminalText::visibleControls(launchFailureText(failure)))
             + QStringLiteral("\r\n"));
}

bool OVTerminalView::offerPaste(const QString& text)
{
    if (!m_pasteHandler || !session().isRunning())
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

void OVTerminalView::openLink(const QString& link)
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
        DesktopOpener::open(url, this);
}

void OVTerminalView::putOnClipboard(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
}
