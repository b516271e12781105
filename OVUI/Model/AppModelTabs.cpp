#include "OVUI/Model/AppModel.h"

#include "OVTerminal/Text/OutputHighlighter.h"

#include <QDateTime>

// --- Opening -------------------------------------------------------------------------

void AppModel::connectSession(const QUuid& sessionID)
{
    const std::optional<Session> session = m_library.session(sessionID);
    if (!session)
        return;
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
    if (const std::optional<QUuid> id = selection->sessionID())
        connectSession(*id);
}

void AppModel::openLocalTerminal()
{
    openTab(TerminalTab::Target::local());
}

void AppModel::configureTab(TerminalTab& tab)
{
    tab.setFontSize(m_settings.fontSize());
    tab.highlighter().setEnabled(m_settings.highlightOutput());
    tab.setPasteSettings(m_settings.pasteSettings());
    // Weak both ways: a closed tab or a torn-down model is not kept alive by the
    // terminal view's handler.
    tab.setPasteReviewHandler([model = QPointer<AppModel>(this), weakTab = QPointer<TerminalTab>(&tab)](
                                  const PasteReview& review, std::function<void(std::optional<QString>)> completion) {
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
    if (!ssh && m_settings.showLocalBanner())
        tab->localBanner = LocalBannerOptions{appVersion()};
    if (ssh) {
        m_usedSocketPrefixes.insert(SSHCommandBuilder::controlSocketName(ssh->session));
        if (ssh->isSaved)
            tab->onLaunched = [model = QPointer<AppModel>(this)](const Session& session) {
                if (model)
                    model->sessionLaunched(session);
            };
    }
    m_workspace.open(tab, m_launcher.builder);
    return tab;
}

void AppModel::sessionLaunched(const Session& session)
{
    // The session may have been deleted while its tab connected.
    if (std::optional<Session> saved = m_library.session(session.id)) {
        saved->lastConnectedAt = QDateTime::currentDateTimeUtc();
        SessionLibrary library = m_library;
        library.upsert(*saved);
        setLibrary(library);
        // Open tabs of the session keep a copy of it, which their next reconnect
        // starts from: it shows this visit as the last one, not an older record.
        for (const std::shared_ptr<TerminalTab>& tab : m_workspace.tabs())
            tab->updateSession(*saved);
    }
    scheduleSave();
}

void AppModel::reviewPaste(const QPointer<TerminalTab>& tab, const PasteReview& review,
                           std::function<void(std::optional<QString>)> completion)
{
    if (!tab || !m_pasteReviewPresenter) {
        completion(std::nullopt);
        return;
    }
    m_pasteReviewPresenter(review, *tab, [model = QPointer<AppModel>(this), completion](PasteReviewOutcome outcome) {
        if (outcome.stopAsking && model)
            model->settings().setConfirmMultilinePaste(false);
        completion(outcome.text);
    });
}

void AppModel::duplicateTab(const QUuid& id)
{
    const std::shared_ptr<TerminalTab> original = m_workspace.tab(id);
    if (!original)
        return;
    // A saved session starts from its record in the library, as a tab opened from
    // the sidebar does, not from the copy the original tab was opened with.
    if (const TerminalTab::Target::SSH* ssh = original->target().sshTarget(); ssh && ssh->isSaved) {
        if (std::optional<Session> current = m_library.session(ssh->session.id)) {
            openTab(TerminalTab::Target::ssh(*current, true));
            return;
        }
    }
    openTab(original->target());
}

// --- Settings reaching the open tabs ---------------------------------------------------

void AppModel::pushFontSizeToTabs()
{
    for (const std::shared_ptr<TerminalTab>& tab : m_workspace.tabs())
        tab->setFontSize(m_settings.fontSize());
}

void AppModel::pushHighlightingToTabs()
{
    for (const std::shared_ptr<TerminalTab>& tab : m_workspace.tabs())
        tab->highlighter().setEnabled(m_settings.highlightOutput());
}

void AppModel::pushPasteSettingsToTabs()
{
    const PasteSettings settings = m_settings.pasteSettings();
    for (const std::shared_ptr<TerminalTab>& tab : m_workspace.tabs())
        tab->setPasteSettings(settings);
}

void AppModel::pushLocalBannerToTabs()
{
    // Shows at the next start of each local shell; ssh tabs have no welcome card.
    for (const std::shared_ptr<TerminalTab>& tab : m_workspace.tabs()) {
        if (tab->isLocal())
            tab->localBanner = m_settings.showLocalBanner()
                                   ? std::optional<LocalBannerOptions>(LocalBannerOptions{appVersion()})
                                   : std::nullopt;
    }
}
