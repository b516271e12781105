#include "OVUI/OrvalisApp.h"

#include "OVL10n/L10n.h"
#include "OVUI/MainWindow.h"
#include "OVUI/MenuCommands.h"
#include "OVUI/Support/Alerts.h"
#include "OVUI/Support/AppearanceMode.h"
#include "OVUI/Model/SidebarState.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

std::optional<QString> OrvalisApp::bundledAskpassHelper()
{
    const QFileInfo helper(QCoreApplication::applicationDirPath() + QStringLiteral("/orv-askpass"));
    if (helper.isFile() && helper.isExecutable())
        return helper.absoluteFilePath();
    return std::nullopt;
}

OrvalisApp::OrvalisApp(Options options, QObject* parent)
    : QObject(parent),
      m_model(std::make_unique<AppModel>(std::move(options.paths), std::move(options.askpassHelperPath),
                                         std::move(options.services))),
      m_openSettings(std::move(options.openSettings))
{
    // The style and palette before any widget exists: set when the window first
    // shows, they would polish and lay out every widget of it a second time.
    AppearanceModes::apply(m_model->settings().appearance());
    m_window = options.makeWindow ? options.makeWindow(*m_model) : new QMainWindow;
    m_window->setWindowTitle(QStringLiteral(ORV_APP_ID));
    m_window->setMinimumSize(minimumWidth, minimumHeight);
    m_window->resize(defaultWidth, defaultHeight);
    m_watchedWindow = m_window;
    m_window->installEventFilter(this);

    auto* main = qobject_cast<MainWindow*>(m_window.data());
    m_sidebar = main ? &main->sidebarState() : new SidebarState(m_window);
    m_commands = new MenuCommands(*m_model, *m_sidebar, m_window->menuBar());
    connect(m_commands, &MenuCommands::quitRequested, this, &OrvalisApp::requestQuit);
    connect(m_commands, &MenuCommands::settingsRequested, this, &OrvalisApp::showSettings);
    m_commands->action(MenuCommands::Command::settings)->setEnabled(bool(m_openSettings));
    // Only the full main window has a sidebar to fold away.
    if (main) {
        connect(m_commands, &MenuCommands::sidebarToggleRequested, main, &MainWindow::toggleSidebar);
        connect(main, &MainWindow::sidebarVisibilityChanged, m_commands, &MenuCommands::setSidebarVisible);
        m_commands->setSidebarVisible(main->isSidebarVisible());
    } else {
        m_commands->action(MenuCommands::Command::toggleSidebar)->setEnabled(false);
    }

    // Whatever ends the event loop, the model is torn down in order first (final
    // save, tabs, askpass socket, ssh masters); shutdown() runs only once.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &OrvalisApp::shutDownModel);
}

void OrvalisApp::shutDownModel()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    emit shuttingDown();
    m_model->shutdown();
}

OrvalisApp::~OrvalisApp()
{
    // The window (with what it opened) observes the model: it goes first.
    if (m_window) {
        m_window->removeEventFilter(this);
        m_watchedWindow = nullptr;
        delete m_window;
    }
    shutDownModel();
}

void OrvalisApp::showMainWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void OrvalisApp::showSettings()
{
    if (m_openSettings && m_window)
        m_openSettings(m_window);
}

QString OrvalisApp::quitInformativeText(int activeConnections, bool unsavedWork, bool unsavedLibrary)
{
    QStringList lines;
    if (activeConnections > 0)
        lines.append(LN(activeConnections, QStringLiteral("%@ connection is open and will be closed."),
                        QStringLiteral("%@ connections are open and will be closed.")));
    if (unsavedWork)
        lines.append(L(QStringLiteral("Unsaved remote files or running transfers will be lost.")));
    if (unsavedLibrary)
        lines.append(L(QStringLiteral("The session library could not be saved; its latest changes may be lost.")));
    return lines.join(u'\n');
}

std::unique_ptr<QMessageBox> OrvalisApp::makeQuitAlert(int activeConnections, bool unsavedWork, QWidget* parent,
                                                       bool unsavedLibrary)
{
    std::unique_ptr<QMessageBox> alert(
        Alerts::make(parent, QMessageBox::Warning, L(QStringLiteral("Quit Orvalis?")),
                     quitInformativeText(activeConnections, unsavedWork, unsavedLibrary)));
    // Asked with exec(): modal for the whole application, as quitting is.
    alert->setWindowModality(Qt::ApplicationModal);
    Alerts::frameAsDialog(alert.get());
    QPushButton* quit = alert->addButton(L(QStringLiteral("Quit")), QMessageBox::AcceptRole);
    QPushButton* cancel = alert->addButton(L(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    alert->setDefaultButton(quit);
    alert->setEscapeButton(cancel);
    return alert;
}

bool OrvalisApp::confirmQuit()
{
    const int connections = m_model->workspace().activeConnectionCount();
    const bool unsavedWork = m_model->workspace().hasUnsavedWork();
    const bool unsavedLibrary = m_model->hasUnsavedLibrary();
    if (connections == 0 && !unsavedWork && !unsavedLibrary)
        return true;
    const std::unique_ptr<QMessageBox> alert = makeQuitAlert(
        connections, unsavedWork, m_window && m_window->isVisible() ? m_window.data() : nullptr, unsavedLibrary);
    m_question = alert.get();
    alert->exec();
    // Closing the alert any other way keeps the application running.
    return alert->clickedButton() == alert->defaultButton();
}

bool OrvalisApp::requestQuit()
{
    if (m_quitting)
        return true;
    // A second request (another signal, the close button) while the question is
    // open waits for the user's answer to the first.
    if (m_asking)
        return false;
    m_asking = true;
    const bool confirmed = confirmQuit();
    m_asking = false;
    // A signal that came while the question was up has quit already.
    if (m_quitting)
        return true;
    if (!confirmed)
        return false;
    quit();
    return true;
}

void OrvalisApp::quitWithoutAsking()
{
    if (m_quitting)
        return;
    // The question's own event loop ends with the quit below; closing it first
    // keeps it from standing over the teardown.
    if (m_question)
        m_question->reject();
    // Nobody is asked, so nothing typed may go with the windows: the unsaved text
    // of every editor window is kept on this computer first.
    m_model->keepUnsavedEdits();
    quit();
}

void OrvalisApp::quit()
{
    m_quitting = true;
    // Unsaved editor windows close without asking: the question covered them, or
    // nobody is there to answer one.
    m_model->workspace().closeEditorsForQuit();
    shutDownModel();
    if (m_window)
        m_window->close();
    // Also when another window (settings, an editor) is still open.
    QCoreApplication::quit();
}

bool OrvalisApp::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_watchedWindow)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Show:
        // Only the first call does anything.
        m_model->start();
        break;
    case QEvent::Close:
        // Closing the main window is a quit request: Linux has no other place
        // from which the application could be brought back.
        if (!m_quitting && !requestQuit()) {
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
