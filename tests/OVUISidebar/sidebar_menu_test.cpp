/*
 * Tests SidebarContextMenu::entries, which builds the context menu for a clicked sidebar item, or
 * for empty space when the item is nullopt, from the AppModel and the sidebar state. Each test
 * runs the entries' actions directly and checks what they leave on the model. Some actions change
 * the library at once, such as moving, favouriting and duplicating. Others only leave a request
 * (editor, folder name or deletion) for a dialog to pick up. titles and find let the expectations
 * be written as plain strings.
 */
#include "tests/OVUI/AppModelFixture.h"
#include "OVUI/Sidebar/SidebarContextMenu.h"

namespace {

using Entry = SidebarContextMenu::Entry;

// Separators are shown as "---", so a menu's layout compares as one string list.
QStringList titles(const std::vector<Entry>& entries)
{
    QStringList result;
    for (const Entry& entry : entries)
        result << (entry.kind == Entry::Kind::separator ? QStringLiteral("---") : entry.title);
    return result;
}

// Searches only the top level, not children, and returns the first entry with a matching title. On
// a miss it records a failure and returns a static default entry, so the caller still gets a valid
// reference.
const Entry& find(const std::vector<Entry>& entries, const QString& title)
{
    for (const Entry& entry : entries) {
        if (entry.title == title)
            return entry;
    }
    ADD_FAILURE() << "no entry " << title.toStdString();
    static const Entry none;
    return none;
}

// The fixture supplies the model, sidebarState, makeModel, addFolder and addSession.
class SidebarMenuTest : public AppModelTest {};

TEST_F(SidebarMenuTest, EmptyAreaAndFolderMenusActOnTheirPlace)
{
    AppModel& model = makeModel();
    const Folder top = addFolder(QStringLiteral("Servers"));
    // A folder is selected so the empty-area menu can be shown to ignore the selection.
    sidebarState.setSelection(SidebarItem::folder(top.id));

    const auto empty = SidebarContextMenu::entries(model, sidebarState, std::nullopt);
    EXPECT_EQ(titles(empty), QStringList({"New Session…", "New Folder"}));
    // "New Session…" from empty space asks for an editor, and that request can be inspected before
    // any dialog runs.
    empty[0].action();
    ASSERT_TRUE(model.editorRequest());
    EXPECT_EQ(model.editorRequest()->session.folderID, std::nullopt);  // whatever is selected
    empty[1].action();
    ASSERT_TRUE(model.folderNameRequest());
    // "New Folder" from empty space creates at the top level, with a nullopt parent.
    EXPECT_EQ(model.folderNameRequest()->mode, FolderNameRequest::Mode::create(std::nullopt));

    const auto folderMenu = SidebarContextMenu::entries(model, sidebarState, SidebarItem::folder(top.id));
    EXPECT_EQ(titles(folderMenu), QStringList({"New Session Here…", "New Subfolder", "---", "Rename…",
                                               "Move to Top Level", "---", "Delete Folder…"}));
    EXPECT_TRUE(find(folderMenu, QStringLiteral("Delete Folder…")).destructive);
    // From a folder, the new session is placed in the clicked folder.
    find(folderMenu, QStringLiteral("New Session Here…")).action();
    EXPECT_EQ(model.editorRequest()->session.folderID, top.id);
    find(folderMenu, QStringLiteral("Rename…")).action();
    EXPECT_EQ(model.folderNameRequest()->mode, FolderNameRequest::Mode::rename(top.id));
    // The rename request is prefilled with the folder's current name.
    EXPECT_EQ(model.folderNameRequest()->name, QStringLiteral("Servers"));
    // Already at the top: still offered, and harmless.
    EXPECT_TRUE(find(folderMenu, QStringLiteral("Move to Top Level")).enabled);
    find(folderMenu, QStringLiteral("Move to Top Level")).action();
    EXPECT_EQ(model.library().folder(top.id)->parentID, std::nullopt);
    // Delete only records a deletion request for the folder.
    find(folderMenu, QStringLiteral("Delete Folder…")).action();
    ASSERT_TRUE(model.deletionRequest());
    EXPECT_EQ(model.deletionRequest()->target, DeletionRequest::Target::folder(top.id));
}

// "Move to" lists "Top Level", then a separator and every folder by path in natural order,
// disabling the session's current place.
TEST_F(SidebarMenuTest, SessionMenuOffersEveryFolderByPathWithTheCurrentOneDisabled)
{
    AppModel& model = makeModel();
    const Session alone = addSession(QStringLiteral("alone"));
    const auto aloneMenu = SidebarContextMenu::entries(model, sidebarState, SidebarItem::session(alone.id));
    // With no folders the submenu holds only "Top Level", disabled because the session is already
    // there.
    EXPECT_EQ(titles(find(aloneMenu, QStringLiteral("Move to")).children), QStringList({"Top Level"}));
    EXPECT_FALSE(find(aloneMenu, QStringLiteral("Move to")).children[0].enabled);  // no folders: no separator

    const Folder a = addFolder(QStringLiteral("A"));
    const Folder f10 = addFolder(QStringLiteral("Folder 10"));
    const Folder f2 = addFolder(QStringLiteral("Folder 2"));
    const Folder b = addFolder(QStringLiteral("B"), a.id);
    const Folder twin = addFolder(QStringLiteral("B"), a.id);
    Session inB = addSession(QStringLiteral("web"), b.id);
    inB.isFavorite = true;
    // The favourite flag is saved through the model, so the favorite item below resolves to this
    // session.
    model.saveSession(inB, std::nullopt, sidebarState);

    // Opened from a Favorites row, the menu offers "Remove from Favorites" in the favouriting
    // slot.
    const auto menu = SidebarContextMenu::entries(model, sidebarState, SidebarItem::favorite(inB.id));
    EXPECT_EQ(titles(menu), QStringList({"Connect", "---", "Edit…", "Duplicate", "Remove from Favorites", "Move to",
                                         "Copy SSH Command", "---", "Delete…"}));
    const std::vector<Entry>& moveTo = find(menu, QStringLiteral("Move to")).children;
    // The two folders named "B" show the same path. "Folder 2" comes before "Folder 10" because
    // digits compare as numbers.
    EXPECT_EQ(titles(moveTo), QStringList({"Top Level", "---", "A", "A / B", "A / B", "Folder 2", "Folder 10"}));
    EXPECT_TRUE(moveTo[0].enabled);
    EXPECT_FALSE(moveTo[3].enabled);  // the session's own folder
    EXPECT_TRUE(moveTo[4].enabled);   // its namesake, in library order after it
    // Moving to the twin lands in twin.id, so entries are bound to folder ids, not to paths.
    moveTo[4].action();
    EXPECT_EQ(model.library().session(inB.id)->folderID, twin.id);
    moveTo[0].action();
    EXPECT_EQ(model.library().session(inB.id)->folderID, std::nullopt);
    // f10 and f2 exist only to appear in the list above.
    Q_UNUSED(f10);
    Q_UNUSED(f2);

    // A dangling folder id: nothing is disabled but "Top Level" is on.
    Session dangling = addSession(QStringLiteral("dangling"));
    // This id names no folder, so no folder entry matches the session's place and none is
    // disabled.
    dangling.folderID = QUuid::createUuid();
    SessionLibrary library = model.library();
    library.upsert(dangling);
    model.setLibrary(library);
    const auto danglingMenu = SidebarContextMenu::entries(model, sidebarState, SidebarItem::session(dangling.id));
    for (const Entry& entry : find(danglingMenu, QStringLiteral("Move to")).children)
        EXPECT_TRUE(entry.kind == Entry::Kind::separator || entry.enabled) << entry.title.toStdString();

    // Favourite, duplicate and delete go through the model.
    find(menu, QStringLiteral("Remove from Favorites")).action();
    // The menu was built before these later changes, yet its actions still act on inB by id.
    EXPECT_FALSE(model.library().session(inB.id)->isFavorite);
    find(menu, QStringLiteral("Duplicate")).action();
    EXPECT_EQ(model.library().sessions.size(), 4);  // alone, web, dangling and the copy
    ASSERT_TRUE(sidebarState.selection());
    // Duplicate selects the copy, which is named with " copy" appended.
    EXPECT_EQ(model.library().session(sidebarState.selection()->id)->name, QStringLiteral("web copy"));
    find(menu, QStringLiteral("Delete…")).action();
    // Delete… records a request for inB rather than removing the session.
    EXPECT_EQ(model.deletionRequest()->target, DeletionRequest::Target::session(inB.id));
}

// A session id missing from the library yields an empty list, not a partial menu.
TEST_F(SidebarMenuTest, ASessionThatIsGoneGetsNoMenu)
{
    AppModel& model = makeModel();
    EXPECT_TRUE(SidebarContextMenu::entries(model, sidebarState, SidebarItem::session(QUuid::createUuid())).empty());
}

}  // namespace
