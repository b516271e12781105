#include "OVUI/Model/AppModel.h"

#include "OVL10n/L10n.h"
#include "OVStorage/LibraryMerge.h"
#include "OVUI/Model/SidebarState.h"
#include "OVPlatform/Core/TextTrim.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

namespace {

QString keychainLabel(const Session& session)
{
    return QStringLiteral("Orvalis: ") + session.displayName();
}

}  // namespace

std::optional<QUuid> AppModel::folderForNewItems(const std::optional<SidebarItem>& selection) const
{
    if (!selection)
        return std::nullopt;
    switch (selection->kind) {
    case SidebarItem::Kind::folder:
        return selection->id;
    case SidebarItem::Kind::session:
        if (const std::optional<Session> session = m_library.session(selection->id))
            return session->folderID;
        return std::nullopt;
    case SidebarItem::Kind::favorite:
        break;
    }
    return std::nullopt;
}

void AppModel::newSession(std::optional<QUuid> folder)
{
    // A folder deleted since the menu was opened must not swallow the new session.
    if (folder && !m_library.folder(*folder))
        folder.reset();
    Session session;
    session.id = QUuid::createUuid();
    session.auth = AuthMethod::system();
    session.folderID = folder;
    session.createdAt = QDateTime::currentDateTimeUtc();
    setEditorRequest(EditorRequest(std::move(session), true));
}

void AppModel::editSession(const QUuid& id)
{
    if (const std::optional<Session> session = m_library.session(id))
        setEditorRequest(EditorRequest(*session, false));
}

void AppModel::saveSession(Session session, const std::optional<QString>& password, SidebarState& sidebar,
                           const std::optional<Session>& opened)
{
    const std::optional<Session> previous = m_library.session(session.id);
    if (opened && previous) {
        // The editor's copy is as old as the sheet: a connection, the favourite mark,
        // a move or another copy's edit may have changed the session since. Only
        // what the editor changed is applied; where both changed a field, the
        // editor's value, the user's latest act, stands. While the sheet is open
        // nothing else in this window can edit those fields: another copy did,
        // and the user hears that their save won over it.
        bool bothChanged = false;
        session = LibraryMerge::mergeRecord(*opened, session, *previous, bothChanged);
        if (bothChanged)
            setErrorMessage(ErrorMessage(
                [] { return L("Sessions changed in another copy of Orvalis"); },
                [conflict = LibraryMerge::Conflict{
                     LibraryMerge::Conflict::Kind::session, session.id, session.displayName(),
                     LibraryMerge::Conflict::Resolution::keptOurs}] { return LibraryMerge::describe({conflict}); }));
    }

    // The folder may have been deleted while the editor was open: the session
    // then goes to the top level instead of under a folder nobody can see.
    if (session.folderID && !m_library.folder(*session.folderID))
        session.folderID.reset();

    // A password saved from a sign-in question belongs to the session whatever its
    // sign-in method: it goes only when an edit takes the session off password
    // sign-in, never with a rename of a session that asks through ssh.
    const bool leavesPasswordSignIn = previous && previous->auth.isPassword() && !session.auth.isPassword();

    SessionLibrary library = m_library;
    library.upsert(session);
    setLibrary(library);
    scheduleSave();

    const QString account = KeychainStore::sessionAccount(session.id);
    try {
        if (session.auth.isPassword()) {
            if (password && !password->isEmpty())
                m_keychain.setPassword(*password, account, keychainLabel(session));
        } else if (leavesPasswordSignIn) {
            m_keychain.deletePassword(account);
        }
    } catch (const OVError&) {
        setErrorMessage(ErrorMessage([] { return L("Keychain error"); },
                                     [error = std::current_exception()] { return describeError(error); }));
    }

    // Open tabs of this session show the new name and target at once; a running
    // connection goes on as it was started.
    for (const std::shared_ptr<TerminalTab>& tab : m_workspace.tabs())
        tab->updateSession(session);
    sidebar.setSelection(SidebarItem::session(session.id));
}

bool AppModel::hasSavedPassword(const QUuid& sessionID) const
{
    return m_keychain.hasPassword(KeychainStore::sessionAccount(sessionID));
}

void AppModel::removeSavedPassword(const QUuid& sessionID)
{
    try {
        m_keychain.deletePassword(KeychainStore::sessionAccount(sessionID));
    } catch (const OVError&) {
        // The editor shows the item's presence again from the keychain itself.
    }
}

void AppModel::duplicateSession(const QUuid& id, SidebarState& sidebar)
{
    const std::optional<Session> original = m_library.session(id);
    if (!original)
        return;
    Session copy = *original;
    copy.id = QUuid::createUuid();
    copy.name = L("%@ copy", original->displayName());
    copy.createdAt = QDateTime::currentDateTimeUtc();
    copy.lastConnectedAt.reset();
    SessionLibrary library = m_library;
    library.upsert(copy);
    setLibrary(library);
    scheduleSave();
    sidebar.setSelection(SidebarItem::session(copy.id));
}

void AppModel::toggleFavorite(const QUuid& id)
{
    if (std::optional<Session> session = m_library.session(id)) {
        session->isFavorite = !session->isFavorite;
        SessionLibrary library = m_library;
        library.upsert(*session);
        setLibrary(library);
    }
    scheduleSave();
}

void AppModel::moveSession(const QUuid& sessionID, const std::optional<QUuid>& folder)
{
    SessionLibrary library = m_library;
    library.moveSession(sessionID, folder);
    setLibrary(library);
    scheduleSave();
}

void AppModel::moveFolder(const QUuid& folderID, const std::optional<QUuid>& target)
{
    SessionLibrary library = m_library;
    if (!library.moveFolder(folderID, target))
        return;
    setLibrary(library);
    scheduleSave();
}

void AppModel::requestDeleteSession(const QUuid& id)
{
    if (const std::optional<Session> session = m_library.session(id))
        setDeletionRequest(DeletionRequest(DeletionRequest::Target::session(id), session->displayName()));
}

void AppModel::requestDeleteFolder(const QUuid& id)
{
    if (const std::optional<Folder> folder = m_library.folder(id))
        setDeletionRequest(DeletionRequest(DeletionRequest::Target::folder(id), folder->name));
}

void AppModel::performDeletion(const DeletionRequest& request, SidebarState& sidebar)
{
    SessionLibrary library = m_library;
    if (request.target.kind == DeletionRequest::Target::Kind::folder) {
        library.removeFolder(request.target.id);
        setLibrary(library);
        scheduleSave();
    } else {
        library.removeSession(request.target.id);
        setLibrary(library);
        scheduleSave();
        // Its password stays until quit: another copy's edit of the session can
        // still bring it back (see removePasswordsOfDeletedSessions).
        m_passwordsOfDeletedSessions.insert(request.target.id);
    }
    // Tabs of a deleted session stay open and keep running.
    sidebar.setSelection(std::nullopt);
}

void AppModel::requestNewFolder(std::optional<QUuid> parent)
{
    if (parent && !m_library.folder(*parent))
        parent.reset();
    setFolderNameRequest(FolderNameRequest(FolderNameRequest::Mode::create(parent), L("New Folder")));
}

void AppModel::requestRenameFolder(const QUuid& id)
{
    if (const std::optional<Folder> folder = m_library.folder(id))
        setFolderNameRequest(FolderNameRequest(FolderNameRequest::Mode::rename(id), folder->name));
}

void AppModel::commitFolderName(const FolderNameRequest& request, SidebarState& sidebar)
{
    const QString name = TextTrim::separatorsAndTabs(request.name);
    if (name.isEmpty())
        return;
    SessionLibrary library = m_library;
    if (request.mode.kind == FolderNameRequest::Mode::Kind::create) {
        // The parent may have been deleted while the prompt was open.
        std::optional<QUuid> parent = request.mode.parent;
        if (parent && !library.folder(*parent))
            parent.reset();
        const Folder folder{QUuid::createUuid(), name, parent};
        library.upsert(folder);
        setLibrary(library);
        scheduleSave();
        sidebar.setSelection(SidebarItem::folder(folder.id));
        return;
    }
    if (std::optional<Folder> folder = library.folder(request.mode.folder)) {
        folder->name = name;
        library.upsert(*folder);
        setLibrary(library);
    }
    scheduleSave();
}

bool AppModel::handleDrop(const QStringList& payloads, const std::optional<QUuid>& folder)
{
    bool handled = false;
    for (const QString& payload : payloads) {
        const std::optional<SidebarItem> item = SidebarItem::fromDragPayload(payload);
        if (!item)
            continue;
        if (item->kind == SidebarItem::Kind::folder) {
            if (folder && item->id == *folder)
                continue;  // a folder dropped onto itself
            moveFolder(item->id, folder);
        } else {
            moveSession(item->id, folder);
        }
        handled = true;
    }
    return handled;
}

void AppModel::copyCommandLine(const QUuid& id)
{
    const std::optional<Session> session = m_library.session(id);
    if (!session)
        return;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;  // no clipboard without a display
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(commandLinePreview(*session));
}

QString AppModel::commandLinePreview(const Session& session) const
{
    return m_launcher.builder.commandLine(session);
}
