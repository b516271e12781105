/*
 * Builds the sidebar's context menu in two steps: `entries` turns the clicked item (none for the
 * empty area, a folder, or a session) into a tree of plain `Entry` values, and `populate` turns
 * that tree into `QMenu` actions, recursing into submenus. Each entry's action is a closure that
 * reaches `AppModel` through a guarded pointer, so a menu triggered after the model is gone does
 * nothing. An empty list means no menu is offered.
 */
#include "OVUI/Sidebar/SidebarContextMenu.h"

#include "OVUI/Model/AppModel.h"
#include "OVL10n/L10n.h"
#include "OVModels/NameOrder.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Support/PlainText.h"

#include <QMenu>
#include <QPalette>

#include <algorithm>

namespace SidebarContextMenu {
namespace {

// Entries are enabled unless the caller passes false; the closure is moved into the entry.
Entry action(const QString& title, std::function<void()> run, bool enabled = true)
{
    Entry entry;
    entry.title = title;
    entry.action = std::move(run);
    entry.enabled = enabled;
    return entry;
}

Entry separator()
{
    Entry entry;
    entry.kind = Entry::Kind::separator;
    return entry;
}

}  // namespace

std::vector<Entry> entries(AppModel& model, SidebarState& sidebar, const std::optional<SidebarItem>& item)
{
    QPointer<AppModel> target(&model);
    // Wraps an operation taking `AppModel&` into a closure with no arguments that holds only the
    // guarded pointer, so no entry depends on the model outliving the menu.
    auto call = [target](auto operation) {
        return [target, operation] {
            if (target)
                operation(*target);
        };
    };
    // The sidebar state is guarded the same way, for Duplicate, which needs it as well as the
    // model.
    QPointer<SidebarState> state(&sidebar);

    std::vector<Entry> list;
    // The empty area offers only creation at top level: the `nullopt` folder.
    if (!item) {
        list.push_back(action(L("New Session…"), call([](AppModel& m) { m.newSession(std::nullopt); })));
        list.push_back(action(L("New Folder"), call([](AppModel& m) { m.requestNewFolder(std::nullopt); })));
        return list;
    }

    const QUuid id = item->id;
    if (item->kind == SidebarItem::Kind::folder) {
        // The folder is not looked up: the operations themselves ignore an id
        // that names nothing any more.
        list.push_back(action(L("New Session Here…"), call([id](AppModel& m) { m.newSession(id); })));
        list.push_back(action(L("New Subfolder"), call([id](AppModel& m) { m.requestNewFolder(id); })));
        list.push_back(separator());
        list.push_back(action(L("Rename…"), call([id](AppModel& m) { m.requestRenameFolder(id); })));
        list.push_back(action(L("Move to Top Level"), call([id](AppModel& m) { m.moveFolder(id, std::nullopt); })));
        list.push_back(separator());
        Entry remove = action(L("Delete Folder…"), call([id](AppModel& m) { m.requestDeleteFolder(id); }));
        remove.destructive = true;
        list.push_back(remove);
        return list;
    }

    const SessionLibrary& library = model.library();
    // The session is looked up by id; if it no longer exists the list stays empty, and the view
    // then shows no menu.
    const std::optional<Session> session = library.session(id);
    if (!session)
        return list;

    list.push_back(action(L("Connect"), call([id](AppModel& m) { m.connectSession(id); })));
    list.push_back(separator());
    list.push_back(action(L("Edit…"), call([id](AppModel& m) { m.editSession(id); })));
    list.push_back(action(L("Duplicate"), call([id, state](AppModel& m) {
                              if (state)
                                  m.duplicateSession(id, *state);
                          })));
    list.push_back(action(session->isFavorite ? L("Remove from Favorites") : L("Add to Favorites"),
                          call([id](AppModel& m) { m.toggleFavorite(id); })));

    Entry moveTo;
    moveTo.kind = Entry::Kind::submenu;
    moveTo.title = L("Move to");
    // "Top Level" is disabled when the session already has no folder.
    moveTo.children.push_back(action(L("Top Level"), call([id](AppModel& m) { m.moveSession(id, std::nullopt); }),
                                     session->folderID.has_value()));
    // The separator is added only when at least one folder entry follows it.
    if (!library.folders.isEmpty())
        moveTo.children.push_back(separator());
    struct Choice {
        Folder folder;
        QString path;
    };
    // Each folder is paired with its full path and sorted by `NameOrder` on that path; the stable
    // sort keeps library order for paths that compare equal.
    std::vector<Choice> choices;
    for (const Folder& folder : library.folders)
        choices.push_back({folder, library.path(folder.id)});
    std::stable_sort(choices.begin(), choices.end(),
                     [](const Choice& a, const Choice& b) { return NameOrder::compare(a.path, b.path) < 0; });
    for (const Choice& choice : choices) {
        const QUuid folderID = choice.folder.id;
        moveTo.children.push_back(action(choice.path,
                                         call([id, folderID](AppModel& m) { m.moveSession(id, folderID); }),
                                         session->folderID != folderID));
    }
    list.push_back(moveTo);
    list.push_back(action(L("Copy SSH Command"), call([id](AppModel& m) { m.copyCommandLine(id); })));
    list.push_back(separator());
    Entry remove = action(L("Delete…"), call([id](AppModel& m) { m.requestDeleteSession(id); }));
    remove.destructive = true;
    list.push_back(remove);
    return list;
}

void populate(QMenu& menu, const std::vector<Entry>& entries)
{
    for (const Entry& entry : entries) {
        switch (entry.kind) {
        case Entry::Kind::separator:
            menu.addSeparator();
            break;
        case Entry::Kind::submenu: {
            // Submenus are filled by the same function, so entries nest as deep as their children
            // do.
            QMenu* sub = menu.addMenu(PlainText::mnemonicFree(entry.title));
            populate(*sub, entry.children);
            break;
        }
        case Entry::Kind::action: {
            QAction* act = menu.addAction(PlainText::mnemonicFree(entry.title));
            act->setEnabled(entry.enabled);
            if (entry.destructive) {
                // Qt menus have no destructive style; the shown name tells the
                // entry apart, and it stays in the menu's own font and colour.
                act->setProperty("destructive", true);
            }
            // A copy of the closure is connected with the menu as context, so the connection ends
            // when the menu is destroyed. An entry without an action does nothing when triggered.
            const std::function<void()> run = entry.action;
            QObject::connect(act, &QAction::triggered, &menu, [run] {
                if (run)
                    run();
            });
            break;
        }
        }
    }
}

}  // namespace SidebarContextMenu
