#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVUI/RemoteEditor/EditorStatusBar.h"
#include "OVUI/RemoteEditor/EditorWindowCascade.h"
#include "OVUI/RemoteEditor/RemoteEditorMenus.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/UserDefaults.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPLinks.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLocale>
#include <QScreen>
#include <QTime>
#include <QVBoxLayout>

namespace {

const QString kGeometryKey = QStringLiteral("RemoteEditor");

// One window at a time keeps the remembered frame; the others cascade from the
// last one open.
QPointer<RemoteEditorWindowController>& frameOwner()
{
    static QPointer<RemoteEditorWindowController> owner;
    return owner;
}

QString timeWithSeconds()
{
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(u's'))
        format.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    return locale.toString(QTime::currentTime(), format);
}

}  // namespace

// ---- Opening and the tab's registry ---------------------------------------------------

RemoteEditorWindowController* RemoteEditorWindowController::open(const QString& path, FileBrowserModel* browser,
                                                                 const std::shared_ptr<TabEditors>& editors)
{
    if (!browser || !editors)
        return nullptr;
    if (OpenEditor* found = editors->find(path)) {
        found->bringForward();
        return dynamic_cast<RemoteEditorWindowController*>(found);
    }
    auto* window = new RemoteEditorWindowController(path, browser, editors);
    editors->add(path, *window);
    window->show();
    window->load();
    return window;
}

void RemoteEditorWindowController::bringForward()
{
    show();
    raise();
    activateWindow();
}

void RemoteEditorWindowController::closeWithoutAsking()
{
    m_closeApproved = true;
    close();
}

std::optional<UnsavedText> RemoteEditorWindowController::unsavedText() const
{
    if (!m_isDirty)
        return std::nullopt;
    const QString text = m_editor->string();
    // A typed character the file's encoding cannot hold makes a save convert the
    // file to UTF-8; the kept text is that conversion rather than nothing (and a
    // lone surrogate, which no save could write, becomes U+FFFD).
    std::optional<QByteArray> bytes = TextFileCodec::encode(text, m_file.encoding, m_file.byteOrderMark);
    if (!bytes)
        bytes = TextFileCodec::encode(text, QByteArrayLiteral("UTF-8"), m_file.byteOrderMark);
    return UnsavedText{m_hostLabel, m_path, bytes ? std::move(*bytes) : text.toUtf8()};
}

void RemoteEditorWindowController::leaveRegistry()
{
    if (const std::shared_ptr<TabEditors> editors = m_editors.lock())
        editors->remove(m_path, *this);
    m_editors.reset();
    if (frameOwner() == this)
        frameOwner() = nullptr;
}

FileBrowserModel* RemoteEditorWindowController::browserToUse()
{
    const auto isOpen = [](const FileBrowserModel* browser) {
        const std::shared_ptr<SFTPClient> client = browser ? browser->client() : nullptr;
        return client && !client->isClosed();
    };
    if (isOpen(m_browser))
        return m_browser;
    // The window's tab closed or lost its connection: the user reconnected in
    // another tab of the session, and the window belongs to that one from now on
    // (its outline finds it, closing that tab keeps it counted). The server and its
    // file are the same, so the baseline stays.
    const std::shared_ptr<TabEditors> own = m_editors.lock();
    const std::shared_ptr<TabEditors> other = own ? own->connectedTabOfSameSession() : nullptr;
    if (!other)
        return m_browser;
    if (own->handOver(m_path, *this, *other))
        m_editors = other;
    m_browser = other->browser().get();
    return m_browser;
}

// ---- Set-up -----------------------------------------------------------------------

RemoteEditorWindowController::RemoteEditorWindowController(QString path, FileBrowserModel* browser,
                                                           std::weak_ptr<TabEditors> editors)
    : m_path(std::move(path)), m_browser(browser), m_editors(std::move(editors))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("remote-editor-window"));
    const QString host = browser->hostLabel();
    m_hostLabel = host;
    // Linux windows have no subtitle: the host and the path follow the name.
    setWindowTitle(fileName() + QStringLiteral("[*] — ") + (host.isEmpty() ? QString() : host + QStringLiteral(" — "))
                   + ByteNames::display(m_path));
    buildContent();
    placeWindow();
}

RemoteEditorWindowController::~RemoteEditorWindowController()
{
    // A load has nothing left to show: its pool thread stops waiting for the server.
    if (m_loadCancel)
        m_loadCancel->cancel();
    leaveRegistry();
}

QString RemoteEditorWindowController::fileName() const
{
    return ByteNames::display(SFTPClient::name(m_path));
}

void RemoteEditorWindowController::buildContent()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(13);
    auto* content = new QWidget(this);
    m_editor = new CodeEditor(SyntaxLanguage::plain, font, content);
    m_statusBar = new EditorStatusBar(content);
    m_statusBar->setFixedHeight(24);
    m_statusBar->setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_editor, 1);
    layout->addWidget(m_statusBar);
    setCentralWidget(content);

    m_editor->textView()->setReadOnly(true);  // until the first load
    const QPointer<RemoteEditorWindowController> self(this);
    m_editor->onTextChange = [self] {
        if (self)
            self->setDirty(true);
    };
    m_editor->onCaretChange = [self](int line, int column) {
        if (self)
            self->m_statusBar->setCaret(line, column);
    };
    m_statusBar->onLanguageChange = [self](SyntaxLanguage language) {
        if (self)
            self->m_editor->setLanguage(language);
    };
    m_statusBar->onWrapChange = [self](bool wraps) {
        if (self)
            self->m_editor->setWrapsLines(wraps);
    };
    m_statusBar->onCancel = [self] {
        if (self)
            self->cancelLoad();
    };
    m_statusBar->setMessage([] { return L(QStringLiteral("Loading…")); });

    // The main window's menus do not reach this window: it has its own.
    RemoteEditorMenus::install(this, m_editor, [this] { saveDocument(); });
}

void RemoteEditorWindowController::placeWindow()
{
    resize(860, 640 + 24);
    QWidget* last = EditorWindowCascade::lastOpenOther(this);
    EditorWindowCascade::noteOpened(this);
    if (!frameOwner()) {
        frameOwner() = this;
        m_ownsGeometry = true;
        const std::optional<QString> saved = UserDefaults::standard().stringValue(kGeometryKey);
        if (!last && saved && restoreGeometry(QByteArray::fromBase64(saved->toLatin1())))
            return;
    }
    if (last && last->screen()) {
        // The frame the manager draws around the last window will be drawn around
        // this one too.
        const QRect lastFrame = last->frameGeometry();
        const QSize frameSize = size() + (lastFrame.size() - last->geometry().size());
        const int step = EditorWindowCascade::stepFor(last->geometry().top() - lastFrame.top());
        move(EditorWindowCascade::cascadedFrom(lastFrame, frameSize, last->screen()->availableGeometry(), step));
        return;
    }
    if (const QScreen* screen = this->screen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void RemoteEditorWindowController::persistGeometry()
{
    if (m_ownsGeometry)
        UserDefaults::standard().setValue(kGeometryKey, QString::fromLatin1(saveGeometry().toBase64()));
}

void RemoteEditorWindowController::setDirty(bool dirty)
{
    m_isDirty = dirty;
    setWindowModified(dirty);
}

// ---- Saving -------------------------------------------------------------------------

void RemoteEditorWindowController::saveDocument()
{
    save(false, {});
}

void RemoteEditorWindowController::showError(const Text& message)
{
    showSheet(QMessageBox::Warning, [name = fileName()] { return L(QStringLiteral("Couldn’t save “%@”"), name); },
              message, {{[] { return L(QStringLiteral("OK")); }, QMessageBox::AcceptRole}}, {});
}

void RemoteEditorWindowController::showSaveNotAnswering(std::exception_ptr failure, std::function<void()> then)
{
    showSheet(
        QMessageBox::Warning, [name = fileName()] { return L(QStringLiteral("Couldn’t save “%@”"), name); },
        [failure] { return describeError(failure); },
        {{[] { return L(QStringLiteral("Reconnect")); }, QMessageBox::AcceptRole},
         {[] { return L(QStringLiteral("Cancel")); }, QMessageBox::RejectRole}},
        [this, then = std::move(then)](int answer) {
            if (answer == 0)
                reconnectAndLoad(true, then);
        });
}

void RemoteEditorWindowController::save(bool force, std::function<void()> then, bool writeReadOnly)
{
    if (m_isSaving || !m_baseline)
        return;
    FileBrowserModel* browser = browserToUse();
    const std::shared_ptr<SFTPClient> client = browser ? browser->client() : nullptr;
    if (!client || client->isClosed()) {
        showError([] { return L(QStringLiteral("Not connected. Reconnect the session and save again.")); });
        return;
    }
    const QString text = m_editor->string();
    std::optional<QByteArray> data = TextFileCodec::encode(text, m_file.encoding, m_file.byteOrderMark);
    if (!data) {
        // A typed character has no form in the file's encoding.
        askConversion(force, std::move(then));
        return;
    }
    m_isSaving = true;
    m_saveCancel = std::make_shared<CancellationSource>();
    showWaiting();
    m_statusBar->setMessage([] { return L(QStringLiteral("Saving…")); });
    QCoro::Task<void> running = runSave(QPointer<RemoteEditorWindowController>(this), client, m_path, text,
                                        std::move(*data), force, writeReadOnly, m_baseline->permissions,
                                        force ? m_acceptedLink : std::nullopt, std::move(then), m_saveCancel,
                                        browser->answerTimeout());
    Q_UNUSED(running);  // runs on by itself; it checks the window after every await
}

void RemoteEditorWindowController::endSaving(const std::shared_ptr<CancellationSource>& cancel)
{
    m_isSaving = false;
    if (m_saveCancel == cancel)
        m_saveCancel.reset();
    showWaiting();
}

void RemoteEditorWindowController::saveStopped()
{
    // The edits stay. A write the Cancel stopped was put right where it could be,
    // yet the file may have changed meanwhile: the next question says so instead
    // of blaming someone else.
    m_lastSaveFailed = true;
    m_statusBar->setMessage([] { return L(QStringLiteral("Not saved")); });
    emit saveFinished(false);
}

QCoro::Task<void> RemoteEditorWindowController::runSave(
    QPointer<RemoteEditorWindowController> self, std::shared_ptr<SFTPClient> client, QString path, QString text,
    QByteArray data, bool force, bool writeReadOnly, std::optional<uint32_t> mode, std::optional<QString> acceptedLink,
    std::function<void()> then, std::shared_ptr<CancellationSource> cancel, std::chrono::milliseconds answerTimeout)
{
    // Every request of the save waits as long as the browser's do, or until the
    // user stops it.
    const SFTPWait wait{cancel->token(), answerTimeout};
    // Kept as the error: the sheet words it when it shows it, and again after a
    // switch of the language.
    std::exception_ptr failure;
    std::exception_ptr notAnswering;
    if (!force) {
        // A look that failed (other than the server not answering, which the write
        // would only wait for as long again) stops the save: nothing tells what is
        // at the path now. Something that is no regular file is not asked about:
        // the write refuses it by name.
        std::optional<ServerCopy> current;
        std::exception_ptr lookFailure;
        auto look = [client, path, wait] { return SFTPLinks::look(*client, path, wait); };
        try {
            current = co_await WorkerPool::run(std::move(look));
        } catch (const SFTPNotAnsweringError&) {
            notAnswering = std::current_exception();
            failure = notAnswering;
        } catch (const std::exception&) {
            lookFailure = std::current_exception();
        }
        if (!self)
            co_return;
        if (cancel->isCancelled()) {
            self->endSaving(cancel);
            self->saveStopped();
            co_return;
        }
        if (lookFailure) {
            self->endSaving(cancel);
            self->m_statusBar->setMessage([] { return L(QStringLiteral("Not saved")); });
            self->showError([lookFailure] {
                return L(QStringLiteral("The file on the server could not be checked before saving, so nothing was "
                                        "written: %@"),
                         describeError(lookFailure));
            });
            emit self->saveFinished(false);
            co_return;
        }
        if (current) {
            // A link the user has not seen is asked about, whether or not anything
            // is where it leads; a gone name is made again; the link the file was
            // opened through, its file deleted, is written through as before.
            const bool regularOrNothing = !current->file || current->file->isRegularFile();
            const bool asks = !current->isGone() && regularOrNothing
                              && (self->isNewLink(*current) || (current->file && self->changedOnServer(*current)));
            if (asks) {
                self->endSaving(cancel);
                self->askOverwrite(*current, std::move(then));
                co_return;
            }
            acceptedLink = current->linkTarget;
        }
    }
    struct Written {
        RemoteFileSaver::Outcome outcome;
        ServerCopy copy;
    };
    auto write = [client, path, data, writeReadOnly, wait, mode, acceptedLink] {
        const RemoteFileSaver::Outcome outcome = RemoteFileSaver::write(*client, path, data, writeReadOnly, wait, mode,
                                                                        acceptedLink);
        if (outcome == RemoteFileSaver::Outcome::readOnly)
            return Written{outcome, {}};
        return Written{outcome, SFTPLinks::look(*client, path, wait)};
    };
    std::optional<Written> written;
    bool refused = false;
    try {
        if (!notAnswering)
            written = co_await WorkerPool::run(std::move(write));
    } catch (const RemoteFileSaver::Refused&) {
        failure = std::current_exception();
        refused = true;
    } catch (const SFTPNotAnsweringError&) {
        notAnswering = std::current_exception();
        failure = notAnswering;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->endSaving(cancel);
    // A save that ended before the Cancel took effect stands.
    if (!written && cancel->isCancelled()) {
        self->saveStopped();
        co_return;
    }
    if (notAnswering && self->m_browser) {
        // The browser says so too, and offers a new channel.
        self->m_browser->handle(notAnswering, client);
    }
    if (!written) {
        // A refused save wrote nothing; any other failure may have written part
        // of the file, which the next look at the server copy must not blame on
        // someone else.
        if (!refused)
            self->m_lastSaveFailed = true;
        self->m_statusBar->setMessage(
            [refused] { return refused ? L(QStringLiteral("Not saved")) : L(QStringLiteral("Save failed")); });
        if (notAnswering && self->canReconnect())
            self->showSaveNotAnswering(failure, std::move(then));
        else
            self->showError([failure] { return describeError(failure); });
        emit self->saveFinished(false);
        co_return;
    }
    if (written->outcome == RemoteFileSaver::Outcome::readOnly) {
        self->askWriteReadOnly(force, std::move(then));
        co_return;
    }
    self->finishSave(written->copy, text, written->outcome, then);
}

void RemoteEditorWindowController::finishSave(const ServerCopy& written, const QString& text,
                                              RemoteFileSaver::Outcome outcome, const std::function<void()>& then)
{
    // Made where a link the user agreed to leads, not where a deleted file was.
    const bool throughNewLink = outcome == RemoteFileSaver::Outcome::created && written.linkTarget
                                && written.linkTarget != m_linkBaseline;
    // A file gone again at once leaves a baseline that differs from anything.
    m_baseline = written.file.value_or(SFTPAttributes{});
    m_pathBaseline = written.path;
    m_linkBaseline = written.linkTarget;
    m_acceptedLink.reset();
    m_ignoredServerChange.reset();
    m_lastSaveFailed = false;
    // Edits typed while the save ran keep the window edited.
    if (m_editor->string() == text)
        setDirty(false);
    m_statusBar->setMessage([outcome, throughNewLink, at = timeWithSeconds()] {
        switch (outcome) {
        case RemoteFileSaver::Outcome::writtenInPlace:
            return L(QStringLiteral("Saved %@ (written in place)"), at);
        case RemoteFileSaver::Outcome::created:
            if (throughNewLink)
                return L(QStringLiteral("Saved %@ (a new file where the link leads)"), at);
            return L(QStringLiteral("Saved %@ (created again: it had been deleted on the server)"), at);
        default:
            return L(QStringLiteral("Saved %@"), at);
        }
    });
    if (m_browser)
        m_browser->refresh();
    emit saveFinished(true);
    if (then)
        then();
}

// ---- The server copy ------------------------------------------------------------------

namespace {

// Size and modification time tell a changed file; the kind tells a link or a FIFO
// put in its place.
bool differs(const SFTPAttributes& current, const SFTPAttributes& baseline)
{
    const auto kind = [](const SFTPAttributes& attributes) {
        return attributes.permissions ? std::optional<uint32_t>(*attributes.permissions & 0170000) : std::nullopt;
    };
    return current.size != baseline.size || current.modificationTime != baseline.modificationTime
           || kind(current) != kind(baseline);
}

}  // namespace

bool RemoteEditorWindowController::changedOnServer(const ServerCopy& current) const
{
    if (!m_baseline || !current.file)
        return true;
    return differs(*current.file, *m_baseline) || current.linkTarget != m_linkBaseline
           || (m_pathBaseline && current.path && differs(*current.path, *m_pathBaseline));
}

bool RemoteEditorWindowController::alreadyAskedAbout(const ServerCopy& current) const
{
    // The question names what changed: a kind, a link's target, a size, a time of
    // writing. The access time is not among them, and our own look moves it (the
    // link's READLINK reads it under relatime), so it must not count as another
    // change.
    if (!m_ignoredServerChange)
        return false;
    const ServerCopy& asked = *m_ignoredServerChange;
    const auto same = [](const std::optional<SFTPAttributes>& a, const std::optional<SFTPAttributes>& b) {
        return a.has_value() == b.has_value() && (!a || !differs(*a, *b));
    };
    return same(current.path, asked.path) && same(current.file, asked.file) && current.linkTarget == asked.linkTarget;
}

bool RemoteEditorWindowController::isNewLink(const ServerCopy& current) const
{
    if (!current.isLink())
        return false;
    return !m_pathBaseline || !m_pathBaseline->isSymlink() || current.linkTarget != m_linkBaseline
           || differs(*current.path, *m_pathBaseline);
}

void RemoteEditorWindowController::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        checkServerCopy();
}

void RemoteEditorWindowController::checkServerCopy()
{
    if (m_isCheckingServer || m_isSaving || !m_baseline || m_sheet)
        return;
    FileBrowserModel* browser = browserToUse();
    const std::shared_ptr<SFTPClient> client = browser ? browser->client() : nullptr;
    if (!client)
        return;
    m_isCheckingServer = true;
    QCoro::Task<void> running = runServerCheck(QPointer<RemoteEditorWindowController>(this), client, m_path,
                                               browser->answerTimeout());
    Q_UNUSED(running);  // runs on by itself; it checks the window after its await
}

QCoro::Task<void> RemoteEditorWindowController::runServerCheck(QPointer<RemoteEditorWindowController> self,
                                                               std::shared_ptr<SFTPClient> client, QString path,
                                                               std::chrono::milliseconds answerTimeout)
{
    // A failed check stays silent.
    QCoro::Task<std::optional<ServerCopy>> stat = statOnPool(client, path, SFTPWait{{}, answerTimeout});
    const std::optional<ServerCopy> current = co_await std::move(stat);
    if (!self)
        co_return;
    self->m_isCheckingServer = false;
    if (current)
        self->offerReload(*current);
}

QCoro::Task<std::optional<RemoteEditorWindowController::ServerCopy>>
RemoteEditorWindowController::statOnPool(std::shared_ptr<SFTPClient> client, QString path, SFTPWait wait)
{
    auto stat = [client, path, wait] { return SFTPLinks::look(*client, path, wait); };
    try {
        co_return co_await WorkerPool::run(std::move(stat));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// ---- Closing ----------------------------------------------------------------------------

void RemoteEditorWindowController::closeEvent(QCloseEvent* event)
{
    if (m_closeApproved || !m_isDirty) {
        persistGeometry();
        leaveRegistry();
        event->accept();
        return;
    }
    event->ignore();
    if (m_sheet)
        return;
    showSheet(
        QMessageBox::Warning,
        [name = fileName()] { return L(QStringLiteral("Save changes to “%@” on the server?"), name); },
        [] { return L(QStringLiteral("Your changes will be lost if you don’t save them.")); },
        {{[] { return L(QStringLiteral("Save")); }, QMessageBox::AcceptRole},
         {[] { return L(QStringLiteral("Cancel")); }, QMessageBox::RejectRole},
         {[] { return L(QStringLiteral("Don’t Save")); }, QMessageBox::DestructiveRole}},
        [this](int answer) {
            const QPointer<RemoteEditorWindowController> self(this);
            if (answer == 0) {
                save(false, [self] {
                    if (!self)
                        return;
                    self->m_closeApproved = true;
                    QMetaObject::invokeMethod(self, &QWidget::close, Qt::QueuedConnection);
                });
            } else if (answer == 2) {
                setDirty(false);
                m_closeApproved = true;
                QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            }
        });
}
