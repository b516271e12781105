/*
 * Manages the model's terminal tabs. It opens them for saved sessions or a local shell, configures
 * each with the current settings, and routes paste reviews to a sheet on the window. It also
 * closes, selects and reorders tabs, and pushes changed settings to every open tab. Each change to
 * the tab list copies m_tabs, edits the copy and hands it to setTabs, which emits tabsChanged
 * once. SSH tabs also get a file browser and a server monitor, kept in maps by tab id; openTab
 * creates them and closeTab removes them.
 */
#include "OVUI/AppModel.h"

#include "OVUI/Files/FileBrowserModel.h"
#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"
#include "OVTerminal/OutputHighlighter.h"
#include "OVUI/Monitor/ServerMonitor.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>

#include <algorithm>

namespace {

qsizetype indexOfTab(const QList<std::shared_ptr<TerminalTab>>& tabs, const QUuid& id)
{
    // Linear search; returns -1 when no tab has the id.
    for (qsizetype i = 0; i < tabs.size(); ++i) {
        if (tabs[i]->id() == id)
            return i;
    }
    return -1;
}

// A window-modal sheet already shown on `window`.
bool showsSheet(QWidget* window)
{
    // A sheet here is any visible dialog child of the window whose modality is not NonModal.
    const QList<QDialog*> dialogs = window->findChildren<QDialog*>();
    return std::any_of(dialogs.cbegin(), dialogs.cend(), [](const QDialog* dialog) {
        return dialog->isVisible() && dialog->windowModality() != Qt::NonModal;
    });
}

}  // namespace

// --- Opening -------------------------------------------------------------------------

void AppModel::connectSession(const QUuid& sessionID)
{
    const std::optional<Session> session = m_library.session(sessionID);
    if (!session)
        return;
    // A session that wants X11 forwarding while no X11 server is available raises the missing-X11
    // request instead of opening a tab.
    if (!session->x11Forwarding || m_x11->isAvailable()) {
        openTab(TerminalTab::Target::ssh(*session, true));
        return;
    }
    setX11MissingRequest(*session);
}

void AppModel::connectWithoutX11(const Session& session)
{
    // For this tab only: the saved session keeps asking for X11.
    Session copy = session;
    copy.x11Forwarding = false;
    openTab(TerminalTab::Target::ssh(copy, true));
}

void AppModel::connectSelection(const std::optional<SidebarItem>& selection)
{
    if (!selection)
        return;
    // A selection that has no session id does nothing.
    if (const std::optional<QUuid> id = selection->sessionID())
        connectSession(*id);
}

void AppModel::openLocalTerminal()
{
    openTab(TerminalTab::Target::local());
}

void AppModel::configureTab(TerminalTab& tab)
{
    // These are the same calls the push functions below make for tabs already open, so the two
    // places must stay in step.
    tab.terminalView()->setFontSize(m_settings.fontSize());
    tab.highlighter().setEnabled(m_settings.highlightOutput());
    tab.setPasteSettings(m_settings.pasteSettings());
    // Weak both ways: a closed tab or a torn-down model is not kept alive by the
    // terminal view's handler.
    tab.setPasteReviewHandler([model = QPointer<AppModel>(this), weakTab = QPointer<TerminalTab>(&tab)](
                                  const PasteReview& review, std::function<void(std::optional<QString>)> completion) {
        // With the model gone the completion still runs, with no text.
        if (!model) {
            completion(std::nullopt);
            return;
        }
        model->reviewPaste(weakTab, review, std::move(completion));
    });
}

std::shared_ptr<TerminalTab> AppModel::openTab(const TerminalTab::Target& target)
{
    auto tab = std::make_shared<TerminalTab>(target, m_launcher);
    configureTab(*tab);
    const TerminalTab::Target::SSH* ssh = target.sshTarget();
    // Local tabs get the welcome card only when the setting is on at opening time;
    // pushLocalBannerToTabs updates it later.
    if (!ssh && m_settings.showLocalBanner())
        tab->localBanner = LocalBannerOptions{appVersion()};
    if (ssh) {
        m_usedSocketPrefixes.insert(SSHCommandBuilder::controlSocketName(ssh->session));
        if (ssh->isSaved)
            tab->onLaunched = [model = QPointer<AppModel>(this)](const Session& session) {
                if (model)
                    model->sessionLaunched(session);
            };
        // Before the tab is selected, so the sidebar finds the browser to show.
        m_fileBrowsers[tab->id()] = std::make_shared<FileBrowserModel>(tab.get(), m_launcher.builder);
        emit fileBrowsersChanged();
        m_monitors[tab->id()] = std::make_shared<ServerMonitor>(tab.get());
        emit monitorsChanged();
    }
    // Copy, append and replace, so observers get one tabsChanged carrying the full list.
    QList<std::shared_ptr<TerminalTab>> tabs = m_tabs;
    tabs.append(tab);
    setTabs(std::move(tabs));
    setSelectedTabID(tab->id());
    tab->connect();
    return tab;
}

void AppModel::sessionLaunched(const Session& session)
{
    // The session may have been deleted while its tab connected.
    if (std::optional<Session> saved = m_library.session(session.id)) {
        // The timestamp is taken in UTC.
        saved->lastConnectedAt = QDateTime::currentDateTimeUtc();
        SessionLibrary library = m_library;
        library.upsert(*saved);
        setLibrary(library);
    }
    // A save is scheduled even when the session was deleted and nothing changed.
    scheduleSave();
}

void AppModel::reviewPaste(const QPointer<TerminalTab>& tab, const PasteReview& review,
                           std::function<void(std::optional<QString>)> completion)
{
    OVTerminalView* view = tab ? tab->terminalView() : nullptr;
    QWidget* window = view ? view->window() : nullptr;
    // No review happens without a presenter or without a visible top-level window separate from
    // the view itself. The completion then gets no text.
    if (!view || window == view || !window->isVisible() || !m_pasteReviewPresenter) {
        completion(std::nullopt);
        return;
    }
    // Only one sheet is shown at a time. If one is already open, the paste is refused with a beep
    // and focus returns to the terminal.
    if (showsSheet(window)) {
        QApplication::beep();
        completion(std::nullopt);
        view->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_pasteReviewPresenter(review, window,
                           [model = QPointer<AppModel>(this), tab, completion](PasteReviewOutcome outcome) {
                               // Choosing to stop asking turns the confirmation setting off, but
                               // only while the model still exists. The completion runs either
                               // way, with the accepted text or none.
                               if (outcome.stopAsking && model)
                                   model->settings().setConfirmMultilinePaste(false);
                               completion(outcome.text);
                               if (tab && tab->terminalView())
                                   tab->terminalView()->setFocus(Qt::OtherFocusReason);
                           });
}

// --- Closing -------------------------------------------------------------------------

void AppModel::setTabs(QList<std::shared_ptr<TerminalTab>> tabs)
{
    m_tabs = std::move(tabs);
    emit tabsChanged();
}

void AppModel::closeTab(const QUuid& id)
{
    const qsizetype index = indexOfTab(m_tabs, id);
    if (index < 0)
        return;
    // The local shared_ptr keeps the tab alive through close and its removal from m_tabs.
    const std::shared_ptr<TerminalTab> tab = m_tabs[index];

    if (auto found = m_fileBrowsers.find(id); found != m_fileBrowsers.end()) {
        // The browser is removed and announced first, then disconnected while the local pointer
        // still holds it.
        const std::shared_ptr<FileBrowserModel> browser = found->second;
        m_fileBrowsers.erase(found);
        emit fileBrowsersChanged();
        browser->disconnect();
    }
    if (auto found = m_monitors.find(id); found != m_monitors.end()) {
        m_monitors.erase(found);
        emit monitorsChanged();
    }
    // The tab is closed before it leaves the list.
    tab->close();

    QList<std::shared_ptr<TerminalTab>> tabs = m_tabs;
    tabs.removeAt(index);
    setTabs(std::move(tabs));

    // Closing a tab that is not selected keeps the selection.
    if (m_selectedTabID != id)
        return;
    if (m_tabs.isEmpty())
        setSelectedTabID(std::nullopt);
    else
        setSelectedTabID(m_tabs[std::min(index, m_tabs.size() - 1)]->id());
}

void AppModel::closeOtherTabs(const QUuid& keptID)
{
    // Iterates a copy, because each closeTab call replaces m_tabs.
    const QList<std::shared_ptr<TerminalTab>> snapshot = m_tabs;
    for (const std::shared_ptr<TerminalTab>& tab : snapshot) {
        if (tab->id() != keptID)
            closeTab(tab->id());
    }
}

void AppModel::closeSelectedTabOrWindow()
{
    // The active remote editor window first, then the selected tab.
    if (auto* editor = qobject_cast<RemoteEditorWindowController*>(QApplication::activeWindow())) {
        editor->close();
        return;
    }
    if (m_selectedTabID && indexOfTab(m_tabs, *m_selectedTabID) >= 0) {
        closeTab(*m_selectedTabID);
        return;
    }
    // With no listed selected tab, the active window itself is closed.
    if (QWidget* window = QApplication::activeWindow())
        window->close();
}

// --- Selecting and arranging -----------------------------------------------------------

std::shared_ptr<TerminalTab> AppModel::tab(const QUuid& id) const
{
    const qsizetype index = indexOfTab(m_tabs, id);
    return index < 0 ? nullptr : m_tabs[index];
}

std::shared_ptr<TerminalTab> AppModel::selectedTab() const
{
    return m_selectedTabID ? tab(*m_selectedTabID) : nullptr;
}

void AppModel::selectTabByOffset(int offset)
{
    if (m_tabs.isEmpty())
        return;
    const qsizetype count = m_tabs.size();
    // No selection, or a selected id no longer listed, counts from the first tab.
    qsizetype current = m_selectedTabID ? indexOfTab(m_tabs, *m_selectedTabID) : 0;
    if (current < 0)
        current = 0;
    // Offsets beyond one round still land inside the strip.
    const qsizetype next = ((current + offset) % count + count) % count;
    setSelectedTabID(m_tabs[next]->id());
}

void AppModel::selectTabNumber(int number)
{
    if (m_tabs.isEmpty())
        return;
    // Numbers 1 to 8 pick that position and 9 always picks the last tab. 0, and numbers past the
    // tab count, do nothing.
    const qsizetype position = number == 9 ? m_tabs.size() : number;
    const qsizetype index = position - 1;
    if (index < 0 || index >= m_tabs.size())
        return;
    setSelectedTabID(m_tabs[index]->id());
}

void AppModel::moveTab(const QUuid& draggedID, const QUuid& targetID)
{
    if (draggedID == targetID)
        return;
    const qsizetype from = indexOfTab(m_tabs, draggedID);
    const qsizetype to = indexOfTab(m_tabs, targetID);
    if (from < 0 || to < 0)
        return;
    QList<std::shared_ptr<TerminalTab>> tabs = m_tabs;
    // takeAt, then insert at the target's old index. Dragging index 0 onto 2 in [A,B,C] gives
    // [B,C,A]; dragging 2 onto 0 gives [C,A,B].
    const std::shared_ptr<TerminalTab> dragged = tabs.takeAt(from);
    tabs.insert(to, dragged);
    setTabs(std::move(tabs));
}

void AppModel::duplicateTab(const QUuid& id)
{
    if (const std::shared_ptr<TerminalTab> original = tab(id))
        openTab(original->target());
}

void AppModel::reconnectSelectedTab()
{
    if (const std::shared_ptr<TerminalTab> selected = selectedTab())
        selected->reconnect();
}

bool AppModel::isConnected(const QUuid& sessionID) const
{
    return std::any_of(m_tabs.cbegin(), m_tabs.cend(), [&](const std::shared_ptr<TerminalTab>& tab) {
        const std::optional<Session> session = tab->session();
        // A session counts as connected only while some tab for it is in the running state.
        return session && session->id == sessionID && tab->state().kind == TerminalTab::State::Kind::running;
    });
}

void AppModel::focusTerminal()
{
    QWidget* window = QApplication::activeWindow();
    if (!window)
        return;
    const std::shared_ptr<TerminalTab> selected = selectedTab();
    // Focus goes to the terminal only when the selected tab's view lies in the active window.
    // Otherwise that window's focused widget loses focus.
    if (selected && selected->terminalView()->window() == window) {
        selected->terminalView()->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (QWidget* focused = window->focusWidget())
        focused->clearFocus();
}

// --- Settings reaching the open tabs ---------------------------------------------------

void AppModel::pushFontSizeToTabs()
{
    for (const std::shared_ptr<TerminalTab>& tab : m_tabs)
        tab->terminalView()->setFontSize(m_settings.fontSize());
}

void AppModel::pushHighlightingToTabs()
{
    for (const std::shared_ptr<TerminalTab>& tab : m_tabs)
        tab->highlighter().setEnabled(m_settings.highlightOutput());
}

void AppModel::pushPasteSettingsToTabs()
{
    // Read once and given to every open tab.
    const PasteSettings settings = m_settings.pasteSettings();
    for (const std::shared_ptr<TerminalTab>& tab : m_tabs)
        tab->setPasteSettings(settings);
}

void AppModel::pushLocalBannerToTabs()
{
    // Shows at the next start of each local shell; ssh tabs have no welcome card.
    for (const std::shared_ptr<TerminalTab>& tab : m_tabs) {
        if (tab->isLocal())
            tab->localBanner = m_settings.showLocalBanner()
                                   ? std::optional<LocalBannerOptions>(LocalBannerOptions{appVersion()})
                                   : std::nullopt;
    }
}
