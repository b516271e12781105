#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVFiles/RemoteFileSaver.h"
#include "OVUI/RemoteEditor/EditorStatusBar.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVEditor/Syntax/SyntaxLanguage.h"
#include "OVL10n/L10n.h"
#include "OVL10n/L10nLocale.h"
#include "OVPlatform/Core/OVError.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPLinks.h"
#include "OVSSH/TabConnection.h"

#include <QTextBoundaryFinder>

#include <utility>

// Loading a remote editor window's file: the wait the user sees and may stop, and
// the new channel offered when the server stops answering.

namespace {

constexpr int kDetectionSample = 512;  // user-perceived characters

// The first `count` user-perceived characters of a text.
QStringView leadingCharacters(const QString& text, int count)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return QStringView(text).first(end);
}

}  // namespace

// ---- Loading ------------------------------------------------------------------------

void RemoteEditorWindowController::load()
{
    FileBrowserModel* browser = browserToUse();
    const std::shared_ptr<SFTPClient> client = browser ? browser->client() : nullptr;
    if (!client) {
        fail([] { return L(QStringLiteral("Not connected.")); });
        return;
    }
    if (!m_loadCancel)
        m_loadCancel = std::make_shared<CancellationSource>();
    ++m_loadsRunning;
    showWaiting();
    QCoro::Task<void> running = runLoad(QPointer<RemoteEditorWindowController>(this), client, m_path, m_loadCancel,
                                        browser->answerTimeout());
    Q_UNUSED(running);  // runs on by itself; it checks the window after its await
}

QCoro::Task<void> RemoteEditorWindowController::runLoad(QPointer<RemoteEditorWindowController> self,
                                                        std::shared_ptr<SFTPClient> client, QString path,
                                                        std::shared_ptr<CancellationSource> cancel,
                                                        std::chrono::milliseconds answerTimeout)
{
    struct Loaded {
        SFTPAttributes pathAttributes;
        std::optional<QString> linkTarget;
        SFTPAttributes attributes;
        std::optional<DecodedTextFile> file;
    };
    // Only a regular file is opened: opening a FIFO or a device blocks the server
    // (a single-threaded one for good). Every request waits as long as the
    // browser's do, or until the user cancels.
    const SFTPWait wait{cancel->token(), answerTimeout};
    // A named local: GCC 12 mishandles lambda temporaries inside a co_await.
    auto read = [client, path, wait] {
        // What the path itself is, so that a save notices a link put in its place.
        const SFTPAttributes itself = client->attributes(path, false, wait);
        // And where a link there leads, so that a save notices it changed.
        std::optional<QString> linkTarget;
        if (itself.isSymlink())
            linkTarget = SFTPLinks::target(*client, path, wait);
        if (!client->attributes(path, true, wait).isRegularFile())
            throw OVError(SFTPClient::notRegularFileText(path));
        auto [bytes, attributes] = client->readFile(path, readLimit, wait);
        return Loaded{itself, std::move(linkTarget), attributes, TextFileCodec::decode(bytes)};
    };
    std::optional<Loaded> loaded;
    // Kept as the error, worded where it is shown (again after a switch of the language).
    std::exception_ptr failure;
    std::optional<uint64_t> tooLarge;
    std::exception_ptr notAnswering;
    try {
        loaded = co_await WorkerPool::run(std::move(read));
    } catch (const SFTPTooLargeError& error) {
        tooLarge = error.size;
    } catch (const SFTPNotAnsweringError&) {
        notAnswering = std::current_exception();
        failure = notAnswering;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    --self->m_loadsRunning;
    self->showWaiting();
    // Stopped by the user: a reply that came all the same is not shown.
    if (cancel->isCancelled()) {
        emit self->loadFinished(false);
        co_return;
    }
    if (notAnswering) {
        // The browser says so too, and offers the new channel itself.
        if (self->m_browser)
            self->m_browser->handle(notAnswering, client);
        self->fail([failure] { return describeError(failure); }, self->canReconnect());
        co_return;
    }
    if (tooLarge) {
        // Says where the line is and what does work: a download takes any size.
        self->fail([size = *tooLarge] {
            return L(QStringLiteral("File is too large to edit (%1$@): the editor opens files of up to %2$@. "
                                    "Download it instead."),
                     L10nLocale::byteSize(size), L10nLocale::byteSize(readLimit));
        });
        co_return;
    }
    if (!loaded) {
        self->fail([failure] { return describeError(failure); });
        co_return;
    }
    if (!loaded->file || !CodeEditor::canHold(loaded->file->text)) {
        self->fail([] { return L(QStringLiteral("This looks like a binary file. Download it instead.")); });
        co_return;
    }
    self->m_baseline = loaded->attributes;
    self->m_pathBaseline = loaded->pathAttributes;
    self->m_linkBaseline = loaded->linkTarget;
    self->m_acceptedLink.reset();
    self->m_ignoredServerChange.reset();
    self->m_lastSaveFailed = false;
    DecodedTextFile file = std::move(*loaded->file);
    const SyntaxLanguage language = SyntaxLanguages::detect(SFTPClient::name(self->m_path),
                                                            leadingCharacters(file.text, kDetectionSample));
    self->m_editor->setLanguage(language);
    self->m_editor->setString(file.text);
    file.text.clear();  // the editor holds it
    self->m_file = std::move(file);
    self->m_editor->textView()->setReadOnly(false);
    self->setDirty(false);
    self->m_statusBar->selectLanguage(language);
    QString message = loaded->attributes.permissionString();
    if (!self->m_file.isUTF8())
        message += (message.isEmpty() ? QString() : QStringLiteral("  ")) + QString::fromLatin1(self->m_file.encoding);
    self->m_statusBar->setMessage(message);
    self->m_editor->focus();
    emit self->loadFinished(true);
}

void RemoteEditorWindowController::showWaiting()
{
    m_statusBar->setWaiting((m_loadsRunning > 0 && m_loadCancel) || !m_channelWatch.empty() || m_saveCancel);
}

void RemoteEditorWindowController::cancelLoad()
{
    // The save's own ending says it was stopped; its edits stay.
    if (m_saveCancel)
        m_saveCancel->cancel();
    stopWaitingForChannel();
    if (m_loadCancel) {
        m_loadCancel->cancel();
        m_loadCancel.reset();
    }
    showWaiting();
    // A window that never showed its file has nothing to keep; nothing was
    // written, so nothing is asked. A reload keeps the text it had.
    if (!m_baseline) {
        m_closeApproved = true;
        close();
    }
}

bool RemoteEditorWindowController::canReconnect() const
{
    const TabConnection* tab = m_browser ? m_browser->connection() : nullptr;
    return tab && tab->session() && tab->state().isActive();
}

void RemoteEditorWindowController::reconnectAndLoad(bool save, std::function<void()> then)
{
    m_saveAfterChannel = save;
    m_thenAfterChannel = std::move(then);
    FileBrowserModel* browser = m_browser;
    if (!browser) {
        channelFailed([] { return L(QStringLiteral("Not connected.")); });
        return;
    }
    stopWaitingForChannel();
    m_channelWatch.push_back(
        connect(browser, &FileBrowserModel::statusChanged, this, &RemoteEditorWindowController::channelStatusChanged));
    m_channelWatch.push_back(connect(browser, &QObject::destroyed, this, [this] {
        stopWaitingForChannel();
        channelFailed([] { return L(QStringLiteral("Not connected.")); });
    }));
    if (!m_baseline)
        m_statusBar->setMessage([] { return L(QStringLiteral("Loading…")); });
    showWaiting();
    // The browser's own Reconnect may have been used meanwhile: a channel being
    // opened, or open, is not replaced.
    switch (browser->status().kind) {
    case FileBrowserStatus::Kind::notAnswering:
    case FileBrowserStatus::Kind::broken:
    case FileBrowserStatus::Kind::failed:
        browser->connect();
        break;
    case FileBrowserStatus::Kind::waiting:
    case FileBrowserStatus::Kind::connecting:
    case FileBrowserStatus::Kind::ready:
        break;
    }
    channelStatusChanged();
}

void RemoteEditorWindowController::channelStatusChanged()
{
    FileBrowserModel* browser = m_browser;
    if (!browser || m_channelWatch.empty())
        return;
    const FileBrowserStatus status = browser->status();
    switch (status.kind) {
    case FileBrowserStatus::Kind::ready:
        stopWaitingForChannel();
        if (m_saveAfterChannel)
            save(false, std::exchange(m_thenAfterChannel, {}));
        else
            load();
        break;
    case FileBrowserStatus::Kind::notAnswering:
    case FileBrowserStatus::Kind::broken:
    case FileBrowserStatus::Kind::failed:
        stopWaitingForChannel();
        channelFailed([status] { return status.message(); });
        break;
    case FileBrowserStatus::Kind::waiting:
    case FileBrowserStatus::Kind::connecting:
        break;
    }
}

void RemoteEditorWindowController::channelFailed(std::function<QString()> message)
{
    if (!m_saveAfterChannel) {
        fail(message, canReconnect());
        return;
    }
    m_thenAfterChannel = {};
    m_statusBar->setMessage([] { return L(QStringLiteral("Save failed")); });
    showError(message);
}

void RemoteEditorWindowController::stopWaitingForChannel()
{
    for (const QMetaObject::Connection& connection : m_channelWatch)
        disconnect(connection);
    m_channelWatch.clear();
    showWaiting();
}

void RemoteEditorWindowController::fail(const Text& message, bool offerReconnect)
{
    m_statusBar->setMessage(message);
    std::vector<std::pair<Text, QMessageBox::ButtonRole>> buttons;
    if (offerReconnect) {
        buttons.emplace_back([] { return L(QStringLiteral("Reconnect")); }, QMessageBox::AcceptRole);
        buttons.emplace_back([] { return L(QStringLiteral("Cancel")); }, QMessageBox::RejectRole);
    } else {
        buttons.emplace_back([] { return L(QStringLiteral("OK")); }, QMessageBox::AcceptRole);
    }
    showSheet(
        QMessageBox::Warning, [name = fileName()] { return L(QStringLiteral("Can’t open “%@”"), name); }, message,
        std::move(buttons),
        [this, offerReconnect](int answer) {
            if (offerReconnect && answer == 0) {
                reconnectAndLoad();
                return;
            }
            // A window that never showed its file has nothing left to show.
            if (!m_baseline) {
                m_closeApproved = true;
                QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            }
        });
    emit loadFinished(false);
}
