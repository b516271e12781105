/*
 * Builds the File, Session, View and Help menus on a given menu bar, with one QAction per Command
 * kept in an array indexed by the enum's value. Each action's triggered signal goes through
 * trigger(), which calls the model, its tab workspace or the sidebar state, or emits a request
 * signal. Shortcuts are read from each command's glyph string through AppShortcuts. retranslate()
 * sets the plain titles whenever the language changes. refresh() sets enabled states and the
 * titles that depend on state: the sidebar's selection and mode, the selected tab, and whether the
 * sidebar is visible. The constructor must create every action before it calls retranslate() and
 * refresh(), because both dereference action(...) without checking it.
 */
#include "OVUI/MenuCommands.h"

#include "OVUI/Model/AppModel.h"
#include "OVUI/MainWindow.h"
#include "OVL10n/AppShortcuts.h"
#include "OVL10n/L10n.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Support/Alerts.h"
#include "OVUI/Support/PlainText.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QIcon>
#include <QMessageBox>
#include <QMetaMethod>

#include <memory>

namespace {

using Command = MenuCommands::Command;

// Menu titles carry no mnemonics (PlainText::mnemonicFree): Alt+letter belongs to
// the programs running in the terminal (readline's Alt+F, Alt+B, …).

// The glyphs shown texts name each command's shortcut with; the chords they stand
// for come from the one shortcut table, so hints and menus cannot drift apart.
QStringView shortcutGlyphs(Command command)
{
    // Every enumerator has a case. About gets an empty glyph string, so the About item carries no
    // shortcut.
    switch (command) {
    case Command::newSession:
        return u"⌘N";
    case Command::newFolder:
        return u"⇧⌘N";
    case Command::newLocalTerminal:
        return u"⌘T";
    case Command::save:
        return u"⌘S";
    case Command::closeTab:
        return u"⌘W";
    case Command::settings:
        return u"⌘,";
    case Command::quit:
        return u"⌘Q";
    case Command::connect:
        return u"⌘↩";
    case Command::editSession:
        return u"⌘E";
    case Command::toggleFavorite:
        return u"⌥⌘D";
    case Command::reconnect:
        return u"⌘R";
    case Command::duplicateTab:
        return u"⇧⌘D";
    case Command::showNextTab:
        return u"⇧⌘]";
    case Command::showPreviousTab:
        return u"⇧⌘[";
    case Command::showTab1:
        return u"⌘1";
    case Command::showTab2:
        return u"⌘2";
    case Command::showTab3:
        return u"⌘3";
    case Command::showTab4:
        return u"⌘4";
    case Command::showTab5:
        return u"⌘5";
    case Command::showTab6:
        return u"⌘6";
    case Command::showTab7:
        return u"⌘7";
    case Command::showTab8:
        return u"⌘8";
    case Command::showLastTab:
        return u"⌘9";
    case Command::toggleSidebar:
        return u"⌃⌘S";
    case Command::toggleSidebarMode:
        return u"⇧⌘B";
    case Command::biggerText:
        return u"⌘+";
    case Command::smallerText:
        return u"⌘−";
    case Command::actualSize:
        return u"⌘0";
    case Command::about:
        return {};
    }
    // Reached only for a value outside the enum, such as one cast from an int.
    return {};
}

// One glyph string can stand for several chords. Each chord becomes one alternative shortcut of
// the action, in the order AppShortcuts returns them.
QList<QKeySequence> shortcutsFor(Command command)
{
    QList<QKeySequence> sequences;
    for (QKeyCombination chord : AppShortcuts::chords(shortcutGlyphs(command)))
        sequences.append(QKeySequence(chord));
    return sequences;
}

int tabNumber(Command command)
{
    // Depends on showTab1 through showTab8 and showLastTab being consecutive enumerators. showTab1
    // gives 1, showTab3 gives 3 (3 steps after showTab1, minus 2), and showLastTab gives 9.
    return int(command) - int(Command::showTab1) + 1;
}

}  // namespace

// Parenting to the menu bar ties this object's lifetime to the menus. m_sidebar is a QPointer, so
// it reads null once the SidebarState is destroyed, and every later use checks it.
MenuCommands::MenuCommands(AppModel& model, SidebarState& sidebar, QMenuBar* menuBar)
    : QObject(menuBar), m_model(model), m_sidebar(&sidebar)
{
    // Menus and actions start with empty text; retranslate() fills it in.
    m_fileMenu = menuBar->addMenu(QString());
    add(m_fileMenu, Command::newSession);
    add(m_fileMenu, Command::newFolder);
    add(m_fileMenu, Command::newLocalTerminal);
    m_fileMenu->addSeparator();
    add(m_fileMenu, Command::save);
    m_fileMenu->addSeparator();
    add(m_fileMenu, Command::closeTab);
    m_fileMenu->addSeparator();
    // The menu roles let Qt move these items to the places the platform expects, such as the
    // application menu on macOS.
    add(m_fileMenu, Command::settings)->setMenuRole(QAction::PreferencesRole);
    m_fileMenu->addSeparator();
    add(m_fileMenu, Command::quit)->setMenuRole(QAction::QuitRole);

    m_sessionMenu = menuBar->addMenu(QString());
    add(m_sessionMenu, Command::connect);
    add(m_sessionMenu, Command::editSession);
    add(m_sessionMenu, Command::toggleFavorite);
    m_sessionMenu->addSeparator();
    add(m_sessionMenu, Command::reconnect);
    add(m_sessionMenu, Command::duplicateTab);
    m_sessionMenu->addSeparator();
    add(m_sessionMenu, Command::showNextTab);
    add(m_sessionMenu, Command::showPreviousTab);
    // Walks the consecutive range showTab1 to showLastTab, inclusive, which adds nine items in
    // enum order.
    for (int i = int(Command::showTab1); i <= int(Command::showLastTab); ++i)
        add(m_sessionMenu, Command(i));

    m_viewMenu = menuBar->addMenu(QString());
    add(m_viewMenu, Command::toggleSidebar);
    m_viewMenu->addSeparator();
    add(m_viewMenu, Command::toggleSidebarMode);
    m_viewMenu->addSeparator();
    add(m_viewMenu, Command::biggerText);
    add(m_viewMenu, Command::smallerText);
    add(m_viewMenu, Command::actualSize);

    m_helpMenu = menuBar->addMenu(QString());
    add(m_helpMenu, Command::about)->setMenuRole(QAction::AboutRole);

    QObject::connect(&sidebar, &SidebarState::selectionChanged, this, &MenuCommands::refresh);
    QObject::connect(&sidebar, &SidebarState::modeChanged, this, &MenuCommands::refresh);
    // Both a change to the tab list and a change of selection can replace the selected tab, so
    // both re-point the per-tab connections.
    QObject::connect(&m_model.workspace(), &TabWorkspace::tabsChanged, this, &MenuCommands::followSelectedTab);
    QObject::connect(&m_model.workspace(), &TabWorkspace::selectedTabIDChanged, this, &MenuCommands::followSelectedTab);
    QObject::connect(&L10n::shared(), &L10n::languageChanged, this, &MenuCommands::retranslate);

    // retranslate() ends with refresh(). followSelectedTab() then attaches to whichever tab is
    // selected at that moment and refreshes once more.
    retranslate();
    followSelectedTab();
}

MenuCommands::~MenuCommands()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_tabConnections))
        QObject::disconnect(connection);
}

QAction* MenuCommands::add(QMenu* menu, Command command)
{
    auto* action = menu->addAction(QString());
    action->setShortcuts(shortcutsFor(command));
    // Shortcuts of the main window only; editor windows keep their own keys.
    action->setShortcutContext(Qt::WindowShortcut);
    // The lambda copies `command` by value. Passing `this` as the context object ends the
    // connection when this object is destroyed.
    QObject::connect(action, &QAction::triggered, this, [this, command] { trigger(command); });
    // Each command is added once, so every slot of the array gets filled; action() returns null
    // for any command that was never added.
    m_actions[std::size_t(command)] = action;
    return action;
}

void MenuCommands::followSelectedTab()
{
    // The connections to the previously selected tab must go first. Otherwise its state changes
    // would keep calling refresh(), and a new pair of connections would pile up on every selection
    // change.
    for (const QMetaObject::Connection& connection : std::as_const(m_tabConnections))
        QObject::disconnect(connection);
    m_tabConnections.clear();
    // With no tab selected, nothing is connected, and refresh() disables Reconnect and Duplicate
    // Tab.
    if (const std::shared_ptr<TerminalTab> tab = m_model.workspace().selectedTab()) {
        m_tabConnections.append(QObject::connect(tab.get(), &TerminalTab::stateChanged, this, &MenuCommands::refresh));
        m_tabConnections.append(QObject::connect(tab.get(), &TerminalTab::targetChanged, this, &MenuCommands::refresh));
    }
    refresh();
}

void MenuCommands::retranslate()
{
    m_fileMenu->setTitle(PlainText::mnemonicFree(L(QStringLiteral("File"))));
    m_sessionMenu->setTitle(PlainText::mnemonicFree(L(QStringLiteral("Session"))));
    m_viewMenu->setTitle(PlainText::mnemonicFree(L(QStringLiteral("View"))));
    m_helpMenu->setTitle(PlainText::mnemonicFree(L(QStringLiteral("Help"))));

    const auto title = [this](Command command, const QString& text) {
        action(command)->setText(PlainText::mnemonicFree(text));
    };
    title(Command::newSession, L(QStringLiteral("New Session…")));
    title(Command::newFolder, L(QStringLiteral("New Folder")));
    title(Command::newLocalTerminal, L(QStringLiteral("New Local Terminal")));
    title(Command::save, L(QStringLiteral("Save")));
    title(Command::closeTab, L(QStringLiteral("Close Tab")));
    title(Command::settings, L(QStringLiteral("Settings…")));
    title(Command::quit, L(QStringLiteral("Quit Orvalis")));
    title(Command::connect, L(QStringLiteral("Connect")));
    title(Command::editSession, L(QStringLiteral("Edit Session…")));
    title(Command::toggleFavorite, L(QStringLiteral("Toggle Favorite")));
    title(Command::duplicateTab, L(QStringLiteral("Duplicate Tab")));
    title(Command::showNextTab, L(QStringLiteral("Show Next Tab")));
    title(Command::showPreviousTab, L(QStringLiteral("Show Previous Tab")));
    // Only showTab1 to showTab8 get a numbered title; the number replaces %@, so showTab5 reads
    // "Show Tab 5". showLastTab gets its own title below.
    for (int i = int(Command::showTab1); i <= int(Command::showTab8); ++i)
        title(Command(i), L(QStringLiteral("Show Tab %@"), tabNumber(Command(i))));
    title(Command::showLastTab, L(QStringLiteral("Show Last Tab")));
    title(Command::biggerText, L(QStringLiteral("Bigger Text")));
    title(Command::smallerText, L(QStringLiteral("Smaller Text")));
    title(Command::actualSize, L(QStringLiteral("Actual Size")));
    title(Command::about, L(QStringLiteral("About Orvalis")));
    // Reconnect, the sidebar toggle and the sidebar mode item get no title here. Their wording
    // depends on state, so refresh() sets it in the language that is now active.
    refresh();
}

void MenuCommands::refresh()
{
    const std::optional<SidebarItem> selection = sidebarSelection();
    // An empty selection, or a selected item without a session ID, disables Connect, Edit Session
    // and Toggle Favorite together.
    const bool sessionSelected = selection && selection->sessionID().has_value();
    action(Command::connect)->setEnabled(sessionSelected);
    action(Command::editSession)->setEnabled(sessionSelected);
    action(Command::toggleFavorite)->setEnabled(sessionSelected);

    const std::shared_ptr<TerminalTab> tab = m_model.workspace().selectedTab();
    // A local tab reads "Restart Shell". A remote tab, or no tab at all, reads "Reconnect".
    action(Command::reconnect)
        ->setText(PlainText::mnemonicFree(tab && tab->isLocal() ? L(QStringLiteral("Restart Shell"))
                                                                : L(QStringLiteral("Reconnect"))));
    // Enabled only when a tab is selected and its state is not active.
    action(Command::reconnect)->setEnabled(tab && !tab->state().isActive());
    action(Command::duplicateTab)->setEnabled(tab != nullptr);

    action(Command::toggleSidebar)
        ->setText(PlainText::mnemonicFree(m_sidebarVisible ? L(QStringLiteral("Hide Sidebar"))
                                                           : L(QStringLiteral("Show Sidebar"))));
    // Only the files mode shows "Show Sessions". Any other mode, and a sidebar state that is gone,
    // shows "Show SFTP Browser".
    action(Command::toggleSidebarMode)
        ->setText(PlainText::mnemonicFree(m_sidebar && m_sidebar->mode() == SidebarMode::files
                                              ? L(QStringLiteral("Show Sessions"))
                                              : L(QStringLiteral("Show SFTP Browser"))));
}

std::optional<SidebarItem> MenuCommands::sidebarSelection() const
{
    // Null QPointer: the SidebarState has been destroyed, so there is no selection.
    return m_sidebar ? m_sidebar->selection() : std::nullopt;
}

void MenuCommands::setSidebarVisible(bool visible)
{
    m_sidebarVisible = visible;
    refresh();
}

void MenuCommands::trigger(Command command)
{
    // The selection is read again when the item runs: a shortcut can arrive after
    // the selection changed without the menu being opened.
    const auto selectedSessionID = [this]() -> std::optional<QUuid> {
        const std::optional<SidebarItem> selection = sidebarSelection();
        return selection ? selection->sessionID() : std::nullopt;
    };
    switch (command) {
    case Command::newSession:
        // The target folder comes from the selection at the moment the command runs; no selection
        // is passed on as nullopt.
        m_model.newSession(m_model.folderForNewItems(sidebarSelection()));
        return;
    case Command::newFolder:
        m_model.requestNewFolder(m_model.folderForNewItems(sidebarSelection()));
        return;
    case Command::newLocalTerminal:
        m_model.openLocalTerminal();
        return;
    case Command::save:
        sendSave();
        return;
    case Command::closeTab:
        // Goes through MainWindow rather than the workspace directly, using its static helper.
        MainWindow::closeSelectedTabOrWindow(m_model.workspace());
        return;
    case Command::settings:
        emit settingsRequested();
        return;
    case Command::quit:
        emit quitRequested();
        return;
    case Command::connect:
        m_model.connectSelection(sidebarSelection());
        return;
    case Command::editSession:
        // If the selection carries no session ID, these commands do nothing, even when a shortcut
        // fires while the item is disabled.
        if (const std::optional<QUuid> id = selectedSessionID())
            m_model.editSession(*id);
        return;
    case Command::toggleFavorite:
        if (const std::optional<QUuid> id = selectedSessionID())
            m_model.toggleFavorite(*id);
        return;
    case Command::reconnect:
        m_model.workspace().reconnectSelectedTab();
        return;
    case Command::duplicateTab:
        if (const std::optional<QUuid>& id = m_model.workspace().selectedTabID())
            m_model.duplicateTab(*id);
        return;
    case Command::showNextTab:
        m_model.workspace().selectTabByOffset(1);
        return;
    case Command::showPreviousTab:
        m_model.workspace().selectTabByOffset(-1);
        return;
    case Command::showTab1:
    case Command::showTab2:
    case Command::showTab3:
    case Command::showTab4:
    case Command::showTab5:
    case Command::showTab6:
    case Command::showTab7:
    case Command::showTab8:
        // Passes the tab's position, for example showTab3 becomes 3.
        m_model.workspace().selectTabNumber(tabNumber(command));
        return;
    case Command::showLastTab:
        // Passes 9, the same number tabNumber gives showLastTab.
        m_model.workspace().selectTabNumber(9);
        return;
    case Command::toggleSidebar:
        emit sidebarToggleRequested();
        return;
    case Command::toggleSidebarMode:
        if (m_sidebar)
            m_sidebar->setMode(m_sidebar->mode() == SidebarMode::sessions ? SidebarMode::files : SidebarMode::sessions);
        return;
    case Command::biggerText:
        m_model.settings().adjustFontSize(1);
        return;
    case Command::smallerText:
        m_model.settings().adjustFontSize(-1);
        return;
    case Command::actualSize:
        m_model.settings().resetFontSize();
        return;
    case Command::about:
        showAbout();
        return;
    }
}

void MenuCommands::sendSave()
{
    // Goes to the first widget, from the focused one outwards to its window, that
    // can save a document (a remote editor window); elsewhere nothing happens.
    QWidget* widget = QApplication::focusWidget();
    // When no widget has focus, the search starts at the active window. With neither, nothing
    // runs.
    if (!widget)
        widget = QApplication::activeWindow();
    for (; widget; widget = widget->parentWidget()) {
        const QMetaObject* meta = widget->metaObject();
        // The method is looked up by its signature in the meta-object. Any widget class that
        // declares a saveDocument() slot or invokable therefore qualifies, with no common base
        // class.
        const int index = meta->indexOfMethod("saveDocument()");
        if (index >= 0) {
            // Called synchronously. The first match ends the walk, so an inner widget wins over
            // its outer windows.
            meta->method(index).invoke(widget, Qt::DirectConnection);
            return;
        }
    }
}

void MenuCommands::showAbout()
{
    QWidget* window = QApplication::activeWindow();
    // The unique_ptr owns the box and deletes it when showAbout returns, after exec().
    const std::unique_ptr<QMessageBox> box(
        Alerts::make(window, QMessageBox::NoIcon, L(QStringLiteral("About Orvalis")),
                     L(QStringLiteral("Version %@"), AppModel::appVersion()) + QStringLiteral("\n\n")
                         + L(QStringLiteral(
                             "Saved SSH sessions in folders, terminal tabs, remote files with a transfer queue and an "
                             "editor, server status and X11 windows, in one window."))));
    box->setObjectName(QStringLiteral("about-box"));
    // Asked with exec(): modal for the whole application; the frame again after it.
    box->setWindowModality(Qt::ApplicationModal);
    Alerts::frameAsDialog(box.get());
    box->setText(QStringLiteral(ORV_APP_ID));
    box->setStandardButtons(QMessageBox::Ok);
    // The application's own icon (set at start-up), not a generic one.
    const QIcon icon = QApplication::windowIcon();
    // Without an application icon the box keeps NoIcon and shows no picture.
    if (!icon.isNull())
        box->setIconPixmap(icon.pixmap(64, 64));
    // Blocks in a nested event loop until the box is dismissed.
    box->exec();
}
