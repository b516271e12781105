#pragma once

#include "OVUI/Model/UIRequests.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class AppModel;
class QMenu;
class SidebarState;

// The context menu of the sidebar's session list: one for the empty area, one
// for a folder row, one for a session row (favourites and search results too).
// Each entry calls one root-model operation with the id taken when the menu was
// built; what it makes is selected in the sidebar's state.
namespace SidebarContextMenu {

struct Entry {
    enum class Kind { action, separator, submenu };
    Kind kind = Kind::action;
    QString title;  // shown as it is: '&' is no mnemonic here
    bool enabled = true;
    bool destructive = false;
    std::function<void()> action;
    std::vector<Entry> children;  // submenu
};

// Empty for a session that is no longer in the library.
std::vector<Entry> entries(AppModel& model, SidebarState& sidebar, const std::optional<SidebarItem>& item);

// Fills the menu with the entries; names keep their '&' (doubled for Qt).
void populate(QMenu& menu, const std::vector<Entry>& entries);

}  // namespace SidebarContextMenu
