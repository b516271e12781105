#include "OVUI/MainWindow.h"

#include "OVUI/AskpassDialogs.h"

#include "OVUI/Model/AppModel.h"
#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVUI/Paste/PasteReviewController.h"
#include "OVUI/Support/Alerts.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Editor/SessionEditorDialog.h"
#include "OVUI/SettingsWindow.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Support/SymbolIcons.h"
#include "OVUI/Tabs/TerminalAreaView.h"
#include "OVUI/MainWindowFrame.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// An alert whose texts (session and folder names, ssh's messages) are never read
// as rich text.
QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message)
{
    QMessageBox* box = Alerts::make(parent, QMessageBox::NoIcon, title, message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

QPushButton* addButton(QMessageBox* box, const QString& text, QMessageBox::ButtonRole role)
{
    return box->addButton(PlainText::mnemonicFree(text), role);
}

}  // namespace

MainWindow::MainWindow(AppModel& model, QWidget* parent)
    : QMainWindow(parent), m_model(model), m_sidebarState(new SidebarState(this))
{
    setObjectName(QStringLiteral("main-window"));
    setMinimumSize(minimumWindowSize);
    resize(defaultWindowSize);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("main-splitter"));
    m_sidebarPlace = new QWidget(m_splitter);
    m_sidebarPlace->setObjectName(QStringLiteral("sidebar-place"));
    m_sidebarPlace->setMinimumWidth(220);
    m_terminalArea = new TerminalAreaView(m_model, m_splitter);
    m_splitter->addWidget(m_sidebarPlace);
    m_splitter->addWidget(m_terminalArea);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setCollapsible(0, true);
    m_splitter->setCollapsible(1, false);
    m_splitter->setSizes({m_sidebarWidth, defaultWindowSize.width() - m_sidebarWidth});
    setCentralWidget(m_splitter);
    connect(m_splitter, &QSplitter::splitterMoved, this, &MainWindow::sidebarMoved);

    // No toolbar: a row holding one settings button would take the terminal's room.
    // The settings button sits in the sidebar's bottom bar, beside the File menu's
    // item and its shortcut; it asks through the sidebar's state.

    connect(&m_model.workspace(), &TabWorkspace::tabsChanged, this, &MainWindow::updateTitle);
    connect(&L10n::shared(), &L10n::languageChanged, this, &MainWindow::updateTitle);
    connect(&m_model.workspace(), &TabWorkspace::selectedTabIDChanged, this, &MainWindow::updateTitle);
    for (auto signal :
         {&AppModel::editorRequestChanged, &AppModel::deletionRequestChanged, &AppModel::folderNameRequestChanged,
          &AppModel::x11MissingRequestChanged, &AppModel::errorMessageChanged})
        connect(&m_model, signal, this, &MainWindow::presentNext, Qt::QueuedConnection);
    connect(&m_model, &AppModel::x11NoticeChanged, this, &MainWindow::showX11Notice);
    connect(m_sidebarState, &SidebarState::terminalFocusRequested, this,
            [this] { focusTerminal(m_model.workspace()); });
    connect(m_sidebarState, &SidebarState::settingsRequested, this, [this] { openSettings(); });
    updateTitle();

    // Questions from ssh and pastes to review attach to this window.
    if (AskpassPresenter* presenter = m_model.askpassPresenter()) {
        presenter->setHostWindow(this);
        presenter->setDialogMaker(AskpassDialog::maker());
    }
    m_model.setPasteReviewPresenter(pasteReviewPresenter(
        [](const PasteReview& review, QWidget* window, std::function<void(PasteReviewOutcome)> done) {
            PasteReviewController::present(review, window, [done](PasteReviewController::Outcome outcome) {
                if (done)
                    done(PasteReviewOutcome{std::move(outcome.text), outcome.stopAsking});
            });
        }));
}

MainWindow::~MainWindow() = default;

void MainWindow::setSidebar(QWidget* sidebar)
{
    if (!sidebar)
        return;
    m_splitter->replaceWidget(0, sidebar);
    m_sidebarPlace->deleteLater();
    m_sidebarPlace = sidebar;
    m_splitter->setCollapsible(0, true);
    const int width = m_sidebarShown ? m_sidebarWidth : 0;
    m_splitter->setSizes({width, std::max(0, this->width() - width)});
}

bool MainWindow::isSidebarVisible() const
{
    return m_sidebarShown;
}

int MainWindow::sidebarWidth() const
{
    return m_sidebarShown ? m_splitter->sizes().value(0) : m_sidebarWidth;
}

void MainWindow::setSidebarVisible(bool visible)
{
    if (visible == m_sidebarShown)
        return;
    const QList<int> sizes = m_splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (visible) {
        const int width = std::clamp(m_sidebarWidth, MainWindowFrame::minimumSidebarWidth,
                                     MainWindowFrame::maximumSidebarWidth);
        m_splitter->setSizes({width, std::max(0, total - width)});
    } else {
        if (sizes.value(0) > 0)
            m_sidebarWidth = sizes.value(0);
        // Keys typed next must not go to a list nobody can see.
        const bool hadFocus = m_sidebarPlace->isAncestorOf(QApplication::focusWidget());
        m_splitter->setSizes({0, total});
        if (hadFocus)
            focusTerminal(m_model.workspace());
    }
    m_sidebarShown = visible;
    emit sidebarVisibilityChanged(visible);
}

void MainWindow::sidebarMoved()
{
    const int width = m_splitter->sizes().value(0);
    if (width > 0)
        m_sidebarWidth = width;
    const bool shown = width > 0;
    if (shown != m_sidebarShown) {
        m_sidebarShown = shown;
        emit sidebarVisibilityChanged(shown);
    }
}

void MainWindow::setVisible(bool visible)
{
    // Before the window first maps, so it appears where it was, at its size.
    const bool first = visible && !m_frameRestored;
    if (first)
        restoreFrame();
    QMainWindow::setVisible(visible);
    if (first && isVisible()) {
        m_titleBarCheck = new QTimer(this);
        m_titleBarCheck->setInterval(50);
        connect(m_titleBarCheck, &QTimer::timeout, this, &MainWindow::keepTitleBarOnScreen);
        m_titleBarCheck->start();
    }
}

void MainWindow::keepTitleBarOnScreen()
{
    const QRect frame = frameGeometry();
    // Until the manager has framed the window, or for good without a manager: a
    // few seconds at most. Before then the frame is a guess, and one that can lie
    // inside the window.
    const std::optional<QMargins> margins = MainWindowFrame::marginsBetween(frame, geometry());
    const bool framed = windowHandle() && windowHandle()->isExposed() && margins && !margins->isNull();
    if (!framed && ++m_titleBarChecks < 60)
        return;
    // Without a manager there is no frame, and no margins is the truth.
    m_frameMeasured = margins.has_value();
    m_titleBarCheck->deleteLater();
    m_titleBarCheck = nullptr;
    if (isMaximized() || isFullScreen())
        return;
    const QRect screen = this->screen()->availableGeometry();
    if (frame.top() < screen.top())
        move(frame.left(), screen.top());
}

void MainWindow::restoreFrame()
{
    m_frameRestored = true;
    const std::optional<MainWindowFrame> stored = MainWindowFrame::read(m_model.defaults());
    if (!stored)
        return;
    QList<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    const MainWindowFrame frame = stored->fittedTo(screens, minimumSize(), size());
    // The client area, where the stored frame's margins put it: before the window
    // first maps nobody knows its frame, and a move() to the stored corner puts
    // the client area there, with the frame a title bar higher than it was (the
    // window climbed at every start). The client's own place is asked for (X11's
    // static gravity), and the window manager frames it where it was.
    // Without a stored place the window opens where it would the first time.
    if (frame.position)
        setGeometry(frame.clientGeometry());
    else
        resize(*frame.size);
    m_sidebarWidth = frame.sidebarWidth;
    const int width = frame.sidebarVisible ? frame.sidebarWidth : 0;
    m_splitter->setSizes({width, std::max(0, frame.size->width() - width)});
    if (m_sidebarShown != frame.sidebarVisible) {
        m_sidebarShown = frame.sidebarVisible;
        emit sidebarVisibilityChanged(m_sidebarShown);
    }
    if (frame.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::saveFrame() const
{
    // Nothing to remember of a window that never appeared.
    if (!m_frameRestored)
        return;
    MainWindowFrame frame;
    const bool maximized = isMaximized() || isFullScreen();
    // The margins of the frame the window has in its normal state, once its
    // manager has framed it. Until then (a quit at once after the start) they are
    // unknown, and those measured in an earlier run stay.
    if (m_frameMeasured && !maximized)
        frame.frameMargins = MainWindowFrame::marginsBetween(frameGeometry(), geometry());
    if (!frame.frameMargins) {
        if (const std::optional<MainWindowFrame> before = MainWindowFrame::read(m_model.defaults()))
            frame.frameMargins = before->frameMargins;
    }
    const QMargins margins = frame.frameMargins.value_or(QMargins());
    // A maximised window keeps the place it goes back to.
    const QRect normal = maximized ? normalGeometry() : geometry();
    frame.position = normal.topLeft() - QPoint(margins.left(), margins.top());
    frame.size = normal.size();
    frame.maximized = maximized;
    frame.sidebarWidth = std::clamp(sidebarWidth(), MainWindowFrame::minimumSidebarWidth,
                                    MainWindowFrame::maximumSidebarWidth);
    frame.sidebarVisible = m_sidebarShown;
    frame.write(m_model.defaults());
}

void MainWindow::hideEvent(QHideEvent* event)
{
    saveFrame();
    QMainWindow::hideEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    saveFrame();
    QMainWindow::closeEvent(event);
}

QString MainWindow::titleFor(const AppModel& model)
{
    const std::shared_ptr<TerminalTab> tab = model.workspace().selectedTab();
    if (!tab)
        return QStringLiteral(ORV_APP_ID);
    // This desktop has no window subtitle: it follows the title after a dash.
    const QString subtitle = tab->subtitle();
    return subtitle.isEmpty() ? tab->title() : tab->title() + QStringLiteral(" — ") + subtitle;
}

void MainWindow::updateTitle()
{
    setWindowTitle(titleFor(m_model));
    if (const std::shared_ptr<TerminalTab> tab = m_model.workspace().selectedTab()) {
        // A remote program renames its tab at will; follow it.
        connect(tab.get(), &TerminalTab::remoteTitleChanged, this, &MainWindow::updateTitle, Qt::UniqueConnection);
        connect(tab.get(), &TerminalTab::stateChanged, this, &MainWindow::updateTitle, Qt::UniqueConnection);
        connect(tab.get(), &TerminalTab::currentDirectoryChanged, this, &MainWindow::updateTitle, Qt::UniqueConnection);
        // Its saved session was renamed or pointed elsewhere.
        connect(tab.get(), &TerminalTab::targetChanged, this, &MainWindow::updateTitle, Qt::UniqueConnection);
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first call in a process does anything.
    m_model.start();
    presentNext();
}

SettingsWindow* MainWindow::openSettings()
{
    if (!m_settings) {
        m_settings = new SettingsWindow(m_model, this);
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_settings, &QDialog::finished, this, &MainWindow::returnFocusToTerminal, Qt::QueuedConnection);
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
    return m_settings;
}

void MainWindow::presentNext()
{
    // One alert at a time: the next waiting request shows once this one closes.
    if (m_alert || !isVisible())
        return;
    if (m_model.editorRequest())
        presentEditor();
    else if (m_model.deletionRequest())
        presentDeletion();
    else if (m_model.folderNameRequest())
        presentFolderName();
    else if (m_model.x11MissingRequest())
        presentX11Missing();
    else if (m_model.errorMessage())
        presentError();
}

void MainWindow::presentAlert(QDialog* alert)
{
    m_alert = alert;
    connect(alert, &QDialog::finished, this, [this] {
        m_alert = nullptr;
        QMetaObject::invokeMethod(this, &MainWindow::presentNext, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, &MainWindow::returnFocusToTerminal, Qt::QueuedConnection);
    });
    alert->open();
}

void MainWindow::returnFocusToTerminal()
{
    // Another sheet took the closed one's place: it keeps the keyboard.
    if (m_alert || (m_settings && m_settings->isVisible()))
        return;
    activateWindow();
    const std::shared_ptr<TerminalTab> tab = m_model.workspace().selectedTab();
    // Set even while the window is not active yet: it becomes the window's focus
    // widget and gets the keys once the window is.
    OVTerminalView* view = tab ? TerminalTabView::of(*tab) : nullptr;
    if (view && view->window() == this)
        view->setFocus(Qt::OtherFocusReason);
}

void MainWindow::presentEditor()
{
    // The editor clears the request itself when it closes (unless a newer one
    // took its place, which then shows next).
    SessionEditorDialog* editor = SessionEditorDialog::present(m_model, *m_sidebarState, *m_model.editorRequest(),
                                                               this);
    m_alert = editor;
    connect(editor, &QDialog::finished, this, [this] {
        m_alert = nullptr;
        QMetaObject::invokeMethod(this, &MainWindow::presentNext, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, &MainWindow::returnFocusToTerminal, Qt::QueuedConnection);
    });
}

void MainWindow::presentDeletion()
{
    const DeletionRequest request = *m_model.deletionRequest();
    const bool folder = request.target.kind == DeletionRequest::Target::Kind::folder;
    QMessageBox* box = makeAlert(
        this, folder ? L("Delete folder “%@”?", request.name) : L("Delete session “%@”?", request.name),
        folder ? L("Sessions and subfolders inside it are moved up one level, not deleted.")
               : L("The saved password for this session will also be removed from the Keychain."));
    box->setIcon(QMessageBox::Warning);
    QPushButton* remove = addButton(box, L("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = addButton(box, L("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QDialog::finished, this, [this, box, remove, request] {
        const bool confirmed = box->clickedButton() == remove;
        m_model.clearDeletionRequest(request.id);
        if (confirmed)
            m_model.performDeletion(request, *m_sidebarState);
    });
    presentAlert(box);
}

void MainWindow::presentFolderName()
{
    const FolderNameRequest request = *m_model.folderNameRequest();
    const QString heading = request.mode.kind == FolderNameRequest::Mode::Kind::rename ? L("Rename Folder")
                                                                                       : L("New Folder");
    QDialog* dialog = Alerts::makePrompt(this, heading);
    dialog->setObjectName(QStringLiteral("folder-name-alert"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = static_cast<QVBoxLayout*>(dialog->layout());
    auto* title = new QLabel(dialog);
    title->setTextFormat(Qt::PlainText);
    title->setText(heading);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* field = new QLineEdit(request.name, dialog);
    field->setObjectName(QStringLiteral("folder-name-field"));
    field->setPlaceholderText(L("Name"));
    field->selectAll();
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(PlainText::mnemonicFree(L("OK")), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(PlainText::mnemonicFree(L("Cancel")), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    connect(dialog, &QDialog::finished, this, [this, field, request](int result) {
        m_model.clearFolderNameRequest(request.id);
        if (result == QDialog::Accepted) {
            // The model trims the name and ignores a blank one.
            FolderNameRequest answered = request;
            answered.name = field->text();
            m_model.commitFolderName(answered, *m_sidebarState);
        }
    });
    presentAlert(dialog);
}

void MainWindow::presentX11Missing()
{
    const Session session = *m_model.x11MissingRequest();
    QString name = session.name;
    while (!name.isEmpty() && (name.front() == u' ' || name.front() == u'\t'))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == u' ' || name.back() == u'\t'))
        name.chop(1);
    if (name.isEmpty())
        name = session.target();
    QMessageBox* box = makeAlert(this, L("X11 Is Not Available"),
                                 L("“%@” uses X11 forwarding, but the built-in X server is missing from this copy of "
                                   "Orvalis. Rebuild the app to restore it.",
                                   name));
    QPushButton* without = addButton(box, L("Connect Without X11"), QMessageBox::AcceptRole);
    QPushButton* cancel = addButton(box, L("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(without);
    box->setEscapeButton(cancel);
    connect(box, &QDialog::finished, this, [this, box, without, session] {
        const bool connectAnyway = box->clickedButton() == without;
        m_model.clearX11MissingRequest(session.id);
        if (connectAnyway)
            m_model.connectWithoutX11(session);
    });
    presentAlert(box);
}

void MainWindow::showX11Notice()
{
    // Non-modal and shown without taking the keyboard: typing goes on where it
    // was. A newer notice replaces the text of the one still open.
    if (!m_x11Notice) {
        QMessageBox* box = Alerts::makeNotice(this, QMessageBox::Information, L("X11 forwarding"));
        QPushButton* ok = box->addButton(PlainText::mnemonicFree(L("OK")), QMessageBox::AcceptRole);
        box->setObjectName(QStringLiteral("x11-notice"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // A notice stays up while the user works on, and the language may change
        // meanwhile: it is worded again, the model's latest notice with it.
        L10nFollow::follow(box, [this, box, ok] {
            box->setWindowTitle(L("X11 forwarding"));
            box->setText(m_model.x11Notice());
            ok->setText(PlainText::mnemonicFree(L("OK")));
        });
        m_x11Notice = box;
    }
    m_x11Notice->setText(m_model.x11Notice());
    m_x11Notice->show();
}

void MainWindow::presentError()
{
    const ErrorMessage message = *m_model.errorMessage();
    QMessageBox* box = makeAlert(this, message.title(), message.message());
    box->setIcon(QMessageBox::Warning);
    QPushButton* ok = addButton(box, L("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    // The alert may be up while the language changes: its texts follow.
    L10nFollow::follow(box, [box, ok, message] {
        box->setWindowTitle(message.title());
        box->setText(message.title());
        box->setInformativeText(message.message());
        ok->setText(PlainText::mnemonicFree(L("OK")));
    });
    connect(box, &QDialog::finished, this, [this, id = message.id] { m_model.clearErrorMessage(id); });
    presentAlert(box);
}
