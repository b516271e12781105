/*
 * Flattens the folder tree into its visible rows by a recursive walk, folders before sessions,
 * descending only into expanded folders. Each recursion passes down the continues prefix, which
 * segments later reads to draw the tree guides for a single row.
 */
#include "OVUI/Sidebar/SidebarNode.h"

#include <cmath>

SidebarItem SidebarNode::id() const
{
    if (const Folder* f = folder())
        return SidebarItem::folder(f->id);
    // The variant has only two alternatives, so a non-folder holds a Session.
    return SidebarItem::session(std::get<Session>(kind).id);
}

QList<SidebarNode> SidebarNode::rows(const SessionLibrary& library, const QSet<QUuid>& expanded,
                                     const std::optional<QUuid>& parent, const QList<bool>& prefix)
{
    const QList<Folder> folders = library.childFolders(parent);
    const QList<Session> sessions = library.sessionsIn(parent);
    const qsizetype n = folders.size() + sessions.size();

    QList<SidebarNode> result;
    qsizetype i = 0;
    for (const Folder& folder : folders) {
        // last is counted over folders and sessions together, so a folder followed by sessions is
        // not last.
        const bool last = i == n - 1;
        result.append(SidebarNode{folder, prefix, last});
        if (expanded.contains(folder.id)) {
            QList<bool> inner = prefix;
            // A guide continues in this folder's column while more entries follow it on its level.
            inner.append(!last);
            result.append(rows(library, expanded, folder.id, inner));
        }
        ++i;
    }
    for (const Session& session : sessions) {
        result.append(SidebarNode{session, prefix, i == n - 1});
        ++i;
    }
    return result;
}

std::vector<QLineF> TreeGuides::segments(const SidebarNode& node, qreal h)
{
    std::vector<QLineF> lines;
    const int d = node.depth();
    if (d == 0)
        return lines;
    const qreal w = columnWidth * d;
    // The ancestor on level 0 is a top-level folder, which has no column.
    for (int i = 1; i < d; ++i) {
        // Column 0 is skipped, so guides start at level 1.
        if (node.continues[i]) {
            const qreal x = (i - 0.5) * columnWidth;
            lines.emplace_back(x, 0, x, h);
        }
    }
    const qreal x = (d - 0.5) * columnWidth;
    const qreal middle = std::round(h / 2);  // halves away from zero
    // The last entry's vertical stops at the middle to make an elbow; others run the full height.
    lines.emplace_back(x, 0, x, node.isLast ? middle : h);
    // The branch stops 2 short of the canvas edge.
    lines.emplace_back(x, middle, w - 2, middle);
    return lines;
}
