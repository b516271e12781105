#pragma once

#include "OVModels/Folder.h"
#include "OVModels/Session.h"
#include "OVModels/SessionLibrary.h"
#include "OVUI/Model/UIRequests.h"

#include <QLineF>
#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>
#include <variant>
#include <vector>

// One visible row of the folder tree. The tree is shown as a flat list: a folder,
// then (while it is expanded) everything inside it, then the next entry of the
// same level.
struct SidebarNode {
    std::variant<Folder, Session> kind;
    // One entry per ancestor level: true when that ancestor is not the last entry
    // of its own level, so a guide line passes through this row in its column.
    QList<bool> continues;
    bool isLast = false;

    bool operator==(const SidebarNode&) const = default;

    bool isFolder() const { return std::holds_alternative<Folder>(kind); }
    const Folder* folder() const { return std::get_if<Folder>(&kind); }
    const Session* session() const { return std::get_if<Session>(&kind); }
    int depth() const { return int(continues.size()); }
    // The row's identity and selection tag; never a favourite.
    SidebarItem id() const;

    // The rows below the parent (none: the whole library). Folders come before
    // sessions on every level; only expanded folders are descended into, and only
    // folders reachable from the top level ever appear, so a loop in the parent
    // ids cannot make this run without end.
    static QList<SidebarNode> rows(const SessionLibrary& library, const QSet<QUuid>& expanded,
                                   const std::optional<QUuid>& parent = std::nullopt, const QList<bool>& prefix = {});
};

// The connecting lines drawn at the leading edge of a tree row, in coordinates of
// a canvas 16 × depth wide whose height is the row's plus the overhang above and
// below that lets the lines of neighbouring rows meet.
namespace TreeGuides {

inline constexpr qreal columnWidth = 16;
inline constexpr qreal overhang = 6;

std::vector<QLineF> segments(const SidebarNode& node, qreal canvasHeight);

}  // namespace TreeGuides
