/*
 * Tests the library edits AppModel offers: saving sessions with keyring passwords, merging an
 * editor's save with changes made while it stood open, duplication, folder naming, deletion,
 * drops, favourites and the placement of new items. Each test builds a model through the fixture
 * over the recording store and the in-memory keyring, edits through model calls, then checks the
 * model's library, the keyring and the selection those edits leave in sidebarState. Tests that
 * check what persisted call start() or settle() so saves go through the store, and read the
 * sessions file back with a fresh SessionRepository.
 */
#include "tests/OVUI/AppModelFixture.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/UUIDText.h"

#include <QSignalSpy>

namespace {

// Reads the label kept in the in-memory keyring under the app id and the session's account;
// nullopt when no item exists, so a test sees which label a save chose.
std::optional<QString> storedLabel(const MemorySecretBackend& secrets, const QUuid& id)
{
    const auto item = secrets.item(QStringLiteral(ORV_APP_ID), KeychainStore::sessionAccount(id));
    if (!item)
        return std::nullopt;
    return item->label;
}

TEST_F(AppModelTest, SavingAPasswordSessionKeepsItsPasswordInTheKeyring)
{
    AppModel& model = makeModel();
    Session session = makeSession(QStringLiteral("  Web  "));
    session.auth = AuthMethod::password();

    model.saveSession(session, QStringLiteral("s3cret"), sidebarState);
    // The stored session equals the one passed, so its name is kept untrimmed while the keyring
    // label uses the trimmed name.
    EXPECT_EQ(model.library().session(session.id), session);
    EXPECT_EQ(storedLabel(*m_secrets, session.id), QStringLiteral("Orvalis: Web"));
    EXPECT_TRUE(model.hasSavedPassword(session.id));
    EXPECT_EQ(sidebarState.selection(), SidebarItem::session(session.id));

    // Saving again without a password keeps the stored one.
    model.saveSession(session, QString(), sidebarState);
    // An empty string just above and nullopt here both mean no new password, so the stored one
    // stays.
    model.saveSession(session, std::nullopt, sidebarState);
    EXPECT_EQ(model.keychain().password(KeychainStore::sessionAccount(session.id)), QStringLiteral("s3cret"));

    // Another sign-in method drops it.
    session.auth = AuthMethod::publicKey(QStringLiteral("~/.ssh/id_ed25519"));
    // With a key as sign-in method the password argument is ignored and the stored one removed;
    // the same id keeps one session.
    model.saveSession(session, QStringLiteral("ignored"), sidebarState);
    EXPECT_FALSE(model.hasSavedPassword(session.id));
    EXPECT_EQ(model.library().sessions.size(), 1);
}

TEST_F(AppModelTest, APasswordSavedFromASignInQuestionStaysThroughEditsThatKeepTheSignInMethod)
{
    // A session that signs in through ssh's own methods, or with a key, can still be
    // asked for a password, and the user may save the answer in the keyring.
    AppModel& model = makeModel();
    for (const AuthMethod& method :
         {AuthMethod::system(), AuthMethod::publicKey(QStringLiteral("~/.ssh/id_ed25519"))}) {
        Session session = makeSession(QStringLiteral("asks"));
        session.auth = method;
        model.saveSession(session, std::nullopt, sidebarState);
        const QString account = KeychainStore::sessionAccount(session.id);
        // The password goes straight into the keychain, as an answer saved from a sign-in prompt
        // would, not through saveSession.
        model.keychain().setPassword(QStringLiteral("typed"), account, QStringLiteral("Orvalis: asks"));

        session.name = QStringLiteral("renamed");
        model.saveSession(session, std::nullopt, sidebarState);
        EXPECT_EQ(model.keychain().password(account), QStringLiteral("typed")) << "a rename removed the password";
    }
}

// The editor edits a copy taken when it opened. Its save must keep what changed
// the session while it stood open, beside the field the user edited there; a field
// changed on both sides takes the editor's value.
TEST_F(AppModelTest, AnEditorsSaveKeepsWhatChangedTheSessionWhileItWasOpen)
{
    // change runs on the model after the editor took its copy; edit is applied both to that copy
    // and to the expected result, so the expected session is the meanwhile change plus the
    // editor's field.
    struct Case {
        const char* meanwhile;
        std::function<void(AppModel&, const Session&, const Folder& here)> change;
        std::function<void(Session&, const Folder& there)> edit;  // in the editor
    };
    const Case cases[] = {
        {"connected",
         [](AppModel& model, const Session& session, const Folder&) {
             model.connectSession(session.id);
             // Connecting records lastConnectedAt only later, so the case waits for it before
             // reading the library.
             ASSERT_TRUE(waitUntil([&] { return model.library().session(session.id)->lastConnectedAt.has_value(); }));
         },
         [](Session& session, const Folder&) { session.name = QStringLiteral("renamed"); }},
        {"made a favourite",
         [](AppModel& model, const Session& session, const Folder&) { model.toggleFavorite(session.id); },
         [](Session& session, const Folder&) { session.host = QStringLiteral("127.0.0.2"); }},
        {"dragged into a folder",
         [](AppModel& model, const Session& session, const Folder& here) {
             ASSERT_TRUE(model.handleDrop({SidebarItem::session(session.id).dragPayload()}, here.id));
         },
         [](Session& session, const Folder&) { session.port = 2222; }},
        {"moved, and moved elsewhere in the editor",
         [](AppModel& model, const Session& session, const Folder& here) { model.moveSession(session.id, here.id); },
         [](Session& session, const Folder& there) { session.folderID = there.id; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        AppModel& model = makeModel();
        model.start();
        const Folder here = addFolder(QStringLiteral("here"));
        const Folder there = addFolder(QStringLiteral("there"));
        // A real connection, refused at once: its launch is what counts.
        Session stored = makeSession(QStringLiteral("s"), QStringLiteral("127.0.0.1"));
        // Port 1 on loopback is refused at once, and -F /dev/null keeps the user's ssh
        // configuration out.
        stored.port = 1;
        stored.extraOptions = QStringLiteral("-F /dev/null");
        model.saveSession(stored, std::nullopt, sidebarState);

        model.editSession(stored.id);
        ASSERT_TRUE(model.editorRequest());
        // request.session is the copy taken when the editor opened; it is passed to saveSession
        // below as the base of the merge.
        const EditorRequest request = *model.editorRequest();
        Session edited = request.session;
        c.edit(edited, there);

        c.change(model, stored, here);
        Session expected = *model.library().session(stored.id);
        // Without a real change meanwhile the case would prove nothing.
        ASSERT_NE(expected, stored) << "nothing changed meanwhile";
        // In the last case the meanwhile move to here is replaced by the editor's folder there, as
        // a field changed on both sides takes the editor's value.
        c.edit(expected, there);

        model.saveSession(edited, std::nullopt, sidebarState, request.session);
        EXPECT_EQ(model.library().session(stored.id), expected);
        EXPECT_EQ(sidebarState.selection(), SidebarItem::session(stored.id));
        model.shutdown();
    }
}

// A session deleted while the editor was open comes back as the editor has it: a
// lost edit cannot be had back, the deletion costs nothing to repeat.
TEST_F(AppModelTest, AnEditorsSaveOfASessionDeletedMeanwhileBringsItBackAsEdited)
{
    AppModel& model = makeModel();
    const Session stored = addSession(QStringLiteral("s"));
    model.editSession(stored.id);
    const EditorRequest request = *model.editorRequest();
    // The session is deleted between the editor's opening and its save.
    model.performDeletion(DeletionRequest(DeletionRequest::Target::session(stored.id), stored.name), sidebarState);

    Session edited = request.session;
    edited.name = QStringLiteral("kept");
    model.saveSession(edited, std::nullopt, sidebarState, request.session);
    // It returns under the same id with the editor's fields, the edited name included.
    EXPECT_EQ(model.library().session(stored.id), edited);
}

TEST_F(AppModelTest, BlankNameGivesTheKeyringLabelOfTheTarget)
{
    AppModel& model = makeModel();
    Session session = makeSession(QStringLiteral(" \t "), QStringLiteral("db.local"));
    session.user = QStringLiteral("root");
    session.port = 2222;
    session.auth = AuthMethod::password();
    model.saveSession(session, QStringLiteral("pw"), sidebarState);
    EXPECT_EQ(storedLabel(*m_secrets, session.id), QStringLiteral("Orvalis: root@db.local:2222"));
}

TEST_F(AppModelTest, KeyringFailureIsShownButTheSessionIsSaved)
{
    AppModel& model = makeModel();
    // From here the keyring answers with this error.
    m_secrets->setFailure(SecretBackendError{7, QStringLiteral("The keyring is locked"), false});
    Session session = makeSession(QStringLiteral("a"));
    session.auth = AuthMethod::password();
    model.saveSession(session, QStringLiteral("pw"), sidebarState);
    ASSERT_TRUE(model.errorMessage());
    EXPECT_EQ(model.errorMessage()->title(), L("Keychain error"));
    EXPECT_TRUE(model.errorMessage()->message().contains(QStringLiteral("The keyring is locked")));
    // The keyring error does not stop the session from being saved and selected.
    EXPECT_TRUE(model.library().session(session.id));
    EXPECT_EQ(sidebarState.selection(), SidebarItem::session(session.id));

    // Removing a password or deleting a session ignores the keyring's failure.
    model.setErrorMessage(std::nullopt);
    model.removeSavedPassword(session.id);
    model.performDeletion(DeletionRequest(DeletionRequest::Target::session(session.id), QStringLiteral("a")),
                          sidebarState);
    EXPECT_FALSE(model.errorMessage());
    EXPECT_FALSE(model.library().session(session.id));
}

TEST_F(AppModelTest, DuplicateKeepsEverythingButIdentityDatesAndPassword)
{
    AppModel& model = makeModel();
    const Folder folder = addFolder(QStringLiteral("prod"));
    Session original = makeSession(QStringLiteral(" Web "));
    original.folderID = folder.id;
    original.isFavorite = true;
    original.color = SessionColor::teal;
    original.auth = AuthMethod::password();
    original.createdAt = QDateTime::fromSecsSinceEpoch(1'000'000'000, Qt::UTC);
    original.lastConnectedAt = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    model.saveSession(original, QStringLiteral("pw"), sidebarState);

    // Traced: " Web " is trimmed and given " copy", giving "Web copy"; the copy goes last with a
    // new id, a creation time after the original's, no last connection and no password, though its
    // sign-in method is still password.
    model.duplicateSession(original.id, sidebarState);
    ASSERT_EQ(model.library().sessions.size(), 2);
    const Session copy = model.library().sessions.last();
    EXPECT_NE(copy.id, original.id);
    EXPECT_EQ(copy.name, QStringLiteral("Web copy"));
    EXPECT_EQ(copy.folderID, folder.id);
    EXPECT_TRUE(copy.isFavorite);
    EXPECT_EQ(copy.color, SessionColor::teal);
    EXPECT_EQ(copy.auth, AuthMethod::password());
    EXPECT_GT(copy.createdAt, original.createdAt);
    EXPECT_FALSE(copy.lastConnectedAt);
    EXPECT_FALSE(model.hasSavedPassword(copy.id));
    EXPECT_EQ(sidebarState.selection(), SidebarItem::session(copy.id));

    // An unknown id adds nothing, so two sessions remain.
    model.duplicateSession(QUuid::createUuid(), sidebarState);  // unknown: nothing
    EXPECT_EQ(model.library().sessions.size(), 2);
}

TEST_F(AppModelTest, FolderNamesAreTrimmedAndBlankNamesIgnored)
{
    AppModel& model = makeModel();
    model.start();
    model.requestNewFolder(std::nullopt);
    ASSERT_TRUE(model.folderNameRequest());
    EXPECT_EQ(model.folderNameRequest()->name, QStringLiteral("New Folder"));

    FolderNameRequest request = *model.folderNameRequest();
    request.name = QStringLiteral(" \t ");
    // A name of only whitespace makes no folder and schedules no save.
    model.commitFolderName(request, sidebarState);
    EXPECT_TRUE(model.library().folders.isEmpty());
    EXPECT_FALSE(model.isSaving());

    request.name = QStringLiteral("  Servers\t");
    // The same request, made with no parent, now creates a top-level folder under the trimmed
    // name, selects it and schedules a save.
    model.commitFolderName(request, sidebarState);
    ASSERT_EQ(model.library().folders.size(), 1);
    const Folder created = model.library().folders.first();
    EXPECT_EQ(created.name, QStringLiteral("Servers"));
    EXPECT_FALSE(created.parentID);
    EXPECT_EQ(sidebarState.selection(), SidebarItem::folder(created.id));
    EXPECT_TRUE(model.isSaving());

    // The selection is cleared to show that a rename leaves it as it is.
    sidebarState.setSelection(std::nullopt);
    model.requestRenameFolder(created.id);
    ASSERT_EQ(model.folderNameRequest()->mode, FolderNameRequest::Mode::rename(created.id));
    EXPECT_EQ(model.folderNameRequest()->name, QStringLiteral("Servers"));
    FolderNameRequest rename = *model.folderNameRequest();
    rename.name = QStringLiteral(" Hosts ");
    model.commitFolderName(rename, sidebarState);
    EXPECT_EQ(model.library().folder(created.id)->name, QStringLiteral("Hosts"));
    EXPECT_FALSE(sidebarState.selection());
}

TEST_F(AppModelTest, NewItemsForAFolderDeletedMeanwhileGoToTheTopLevel)
{
    AppModel& model = makeModel();
    const Folder gone = addFolder(QStringLiteral("gone"));
    const Folder kept = addFolder(QStringLiteral("kept"));

    // The prompt and the editor were opened while the folder still existed.
    model.requestNewFolder(gone.id);
    FolderNameRequest prompt = *model.folderNameRequest();
    model.newSession(gone.id);
    Session draft = model.editorRequest()->session;
    EXPECT_EQ(draft.folderID, gone.id);

    model.performDeletion(DeletionRequest(DeletionRequest::Target::folder(gone.id), gone.name), sidebarState);
    prompt.name = QStringLiteral("child");
    model.commitFolderName(prompt, sidebarState);
    draft.host = QStringLiteral("h");
    model.saveSession(draft, std::nullopt, sidebarState);

    // The new folder is the last one; its named parent was gone, so it and the draft session land
    // at the top level.
    const Folder child = model.library().folders.last();
    EXPECT_EQ(child.name, QStringLiteral("child"));
    EXPECT_FALSE(child.parentID);
    EXPECT_FALSE(model.library().session(draft.id)->folderID);

    // Asked after the deletion, the requests already name the top level; an
    // existing folder is kept.
    model.newSession(gone.id);
    EXPECT_FALSE(model.editorRequest()->session.folderID);
    EXPECT_TRUE(model.editorRequest()->isNew);
    model.requestNewFolder(gone.id);
    EXPECT_EQ(model.folderNameRequest()->mode, FolderNameRequest::Mode::create(std::nullopt));
    model.requestNewFolder(kept.id);
    EXPECT_EQ(model.folderNameRequest()->mode, FolderNameRequest::Mode::create(kept.id));
    model.newSession(kept.id);
    EXPECT_EQ(model.editorRequest()->session.folderID, kept.id);
}

TEST_F(AppModelTest, DeletingAFolderMovesItsContentUpAndClearsTheSelection)
{
    AppModel& model = makeModel();
    const Folder parent = addFolder(QStringLiteral("parent"));
    const Folder folder = addFolder(QStringLiteral("folder"), parent.id);
    const Folder sub = addFolder(QStringLiteral("sub"), folder.id);
    const Session inside = addSession(QStringLiteral("inside"), folder.id);

    model.requestDeleteFolder(folder.id);
    ASSERT_TRUE(model.deletionRequest());
    EXPECT_EQ(model.deletionRequest()->name, QStringLiteral("folder"));
    sidebarState.setSelection(SidebarItem::folder(folder.id));
    // The deleted folder's subfolder and session move one level up to its parent, not to the top,
    // and its selection is cleared.
    model.performDeletion(*model.deletionRequest(), sidebarState);

    EXPECT_FALSE(model.library().folder(folder.id));
    EXPECT_EQ(model.library().folder(sub.id)->parentID, parent.id);
    EXPECT_EQ(model.library().session(inside.id)->folderID, parent.id);
    EXPECT_FALSE(sidebarState.selection());
}

TEST_F(AppModelTest, DeletingASessionRemovesItsPassword)
{
    AppModel& model = makeModel();
    model.start();
    Session session = makeSession(QStringLiteral("  db "));
    session.auth = AuthMethod::password();
    model.saveSession(session, QStringLiteral("pw"), sidebarState);
    model.requestDeleteSession(session.id);
    ASSERT_TRUE(model.deletionRequest());
    // The request carries the trimmed name, "db".
    EXPECT_EQ(model.deletionRequest()->name, QStringLiteral("db"));
    EXPECT_EQ(model.deletionRequest()->target, DeletionRequest::Target::session(session.id));
    model.performDeletion(*model.deletionRequest(), sidebarState);
    EXPECT_FALSE(model.library().session(session.id));
    EXPECT_FALSE(sidebarState.selection());

    // Requests for unknown ids leave the pending deletion request as it was.
    model.requestDeleteSession(QUuid::createUuid());
    model.requestDeleteFolder(QUuid::createUuid());
    EXPECT_EQ(model.deletionRequest()->target, DeletionRequest::Target::session(session.id));

    // The password goes with the deletion once it is saved for good, at quit.
    model.shutdown();
    EXPECT_FALSE(model.hasSavedPassword(session.id));
    EXPECT_FALSE(SessionRepository(sessionsFile()).load().session(session.id));
}

TEST_F(AppModelTest, ADeletionThatWasNeverSavedKeepsThePassword)
{
    AppModel& model = makeModel();
    model.start();
    Session session = makeSession(QStringLiteral("db"));
    session.auth = AuthMethod::password();
    model.saveSession(session, QStringLiteral("pw"), sidebarState);
    // The session's save reaches the file before saves start failing.
    settle();

    // A full disk: the file keeps the session, which the next start shows again.
    m_store->failSavesWith(QStringLiteral("disk full"));
    // The deletion's save fails, so the file keeps the session and its password stays in the
    // keychain.
    model.performDeletion(DeletionRequest(DeletionRequest::Target::session(session.id), session.name), sidebarState);
    settle();
    model.shutdown();
    ASSERT_TRUE(SessionRepository(sessionsFile()).load().session(session.id));
    EXPECT_EQ(model.keychain().password(KeychainStore::sessionAccount(session.id)), QStringLiteral("pw"))
        << "the session is still in the library, without its password";
}

TEST_F(AppModelTest, DropsMoveWhatTheirPayloadsNameAndSkipTheRest)
{
    AppModel& model = makeModel();
    const Folder target = addFolder(QStringLiteral("target"));
    const Session session = addSession(QStringLiteral("s"));
    const QStringList payloads{
        SidebarItem::favorite(session.id).dragPayload(),  // favourites drag as the session
        SidebarItem::folder(target.id).dragPayload(),     // onto itself
        QStringLiteral("no colon"),
        QStringLiteral("folder:not-a-uuid"),
    };
    // True because the session moved into target; the folder dropped onto itself and the two
    // malformed payloads are skipped.
    EXPECT_TRUE(model.handleDrop(payloads, target.id));
    EXPECT_EQ(model.library().session(session.id)->folderID, target.id);
    EXPECT_FALSE(model.library().folder(target.id)->parentID);

    // A drop of only the folder onto itself moves nothing and returns false.
    EXPECT_FALSE(model.handleDrop({SidebarItem::folder(target.id).dragPayload()}, target.id));

    // A folder into its own subfolder is refused by the library but still handled.
    const Folder child = addFolder(QStringLiteral("child"), target.id);
    const SessionLibrary before = model.library();
    QSignalSpy spy(&model, &AppModel::libraryChanged);
    // The move is refused by the library, yet the drop returns true with the library unchanged and
    // no libraryChanged emitted.
    EXPECT_TRUE(model.handleDrop({QStringLiteral("folder:") + UUIDText::format(target.id)}, child.id));
    EXPECT_EQ(model.library(), before);
    EXPECT_EQ(spy.count(), 0);

    // A lower-case id and leading colons still read; the top level takes it back.
    EXPECT_TRUE(
        model.handleDrop({QStringLiteral("::session:") + session.id.toString(QUuid::WithoutBraces)}, std::nullopt));
    EXPECT_FALSE(model.library().session(session.id)->folderID);
}

TEST_F(AppModelTest, FavouriteAndMovesScheduleSavesEvenForUnknownIds)
{
    AppModel& model = makeModel();
    model.start();
    const Session session = addSession(QStringLiteral("s"));
    model.toggleFavorite(session.id);
    EXPECT_TRUE(model.library().session(session.id)->isFavorite);
    settle();
    const int before = m_store->writes();
    // An unknown id changes nothing, yet one more write reaches the store.
    model.toggleFavorite(QUuid::createUuid());
    settle();
    EXPECT_EQ(m_store->writes(), before + 1);

    // Unlike the toggle, moving an unknown folder schedules no save.
    model.moveFolder(QUuid::createUuid(), std::nullopt);  // refused: no save
    EXPECT_FALSE(model.isSaving());
}

TEST_F(AppModelTest, CommandLinePreviewFollowsTheLauncher)
{
    AppModel& model = makeModel();
    Session session = makeSession(QStringLiteral("a"), QStringLiteral("db.example"));
    // The preview starts with ssh and ends with the host after "--"; an empty host gives an empty
    // preview.
    EXPECT_TRUE(model.commandLinePreview(session).startsWith(QStringLiteral("ssh ")));
    EXPECT_TRUE(model.commandLinePreview(session).endsWith(QStringLiteral("-- db.example")));
    session.host = QString();
    EXPECT_EQ(model.commandLinePreview(session), QString());
}

TEST_F(AppModelTest, NewItemsGoIntoTheFolderOfTheSelection)
{
    AppModel& model = makeModel();
    const Folder folder = addFolder(QStringLiteral("f"));
    const Session inFolder = addSession(QStringLiteral("a"), folder.id);
    // With nothing selected new items go to the top level.
    EXPECT_FALSE(model.folderForNewItems(sidebarState.selection()));
    sidebarState.setSelection(SidebarItem::folder(folder.id));
    EXPECT_EQ(model.folderForNewItems(sidebarState.selection()), folder.id);
    sidebarState.setSelection(SidebarItem::session(inFolder.id));
    // A selected session gives its own folder.
    EXPECT_EQ(model.folderForNewItems(sidebarState.selection()), folder.id);
    sidebarState.setSelection(SidebarItem::favorite(inFolder.id));
    // A favourite row gives the top level even though its session is in a folder.
    EXPECT_FALSE(model.folderForNewItems(sidebarState.selection()));
    sidebarState.setSelection(SidebarItem::session(QUuid::createUuid()));
    // A session not in the library gives the top level.
    EXPECT_FALSE(model.folderForNewItems(sidebarState.selection()));
}

}  // namespace
