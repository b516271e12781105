/*
 * Answers queries and applies edits over two flat lists, with folders forming a tree through
 * parentID. subtree and path walk that tree with visited sets, so cycles end. Lists handed to
 * views are stable-sorted with NameOrder, which calls only identical names equal, so identical
 * names keep insertion order. Edits change the lists in place and act on the first matching id,
 * except removals, which take every match.
 */
#include "OVModels/SessionLibrary.h"

#include "OVModels/NameOrder.h"

#include <algorithm>

namespace {

// Stable sort by display name; the keys are computed once per session.
QList<Session> sortedByDisplayName(QList<Session> sessions)
{
    // Each display name is computed once, paired with its index, rather than again in every
    // comparison.
    QList<std::pair<QString, qsizetype>> keys;
    keys.reserve(sessions.size());
    for (qsizetype i = 0; i < sessions.size(); ++i)
        keys.append({sessions[i].displayName(), i});
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return NameOrder::less(a.first, b.first); });
    QList<Session> result;
    result.reserve(sessions.size());
    for (const auto& key : keys)
        result.append(std::move(sessions[key.second]));
    return result;
}

}  // namespace

std::optional<Session> SessionLibrary::session(const QUuid& id) const
{
    for (const Session& s : sessions) {
        if (s.id == id)
            return s;
    }
    return std::nullopt;
}

std::optional<Folder> SessionLibrary::folder(const QUuid& id) const
{
    for (const Folder& f : folders) {
        if (f.id == id)
            return f;
    }
    return std::nullopt;
}

QList<Folder> SessionLibrary::childFolders(const std::optional<QUuid>& parent) const
{
    QList<Folder> result;
    for (const Folder& f : folders) {
        // An absent parent matches top-level folders. A folder whose parent does not exist is
        // listed only when that missing id is asked for.
        if (f.parentID == parent)
            result.append(f);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Folder& a, const Folder& b) { return NameOrder::less(a.name, b.name); });
    return result;
}

QList<Session> SessionLibrary::sessionsIn(const std::optional<QUuid>& folder) const
{
    QList<Session> result;
    for (const Session& s : sessions) {
        if (s.folderID == folder)
            result.append(s);
    }
    return sortedByDisplayName(std::move(result));
}

QList<Session> SessionLibrary::favorites() const
{
    QList<Session> result;
    for (const Session& s : sessions) {
        if (s.isFavorite)
            result.append(s);
    }
    return sortedByDisplayName(std::move(result));
}

QList<Session> SessionLibrary::search(const QString& query) const
{
    QList<Session> result;
    for (const Session& s : sessions) {
        if (s.matches(query))
            result.append(s);
    }
    return sortedByDisplayName(std::move(result));
}

QSet<QUuid> SessionLibrary::subtree(const QUuid& id) const
{
    // The result doubles as the visited set, so a cycle such as A under B under A adds each folder
    // once and the loop ends.
    QSet<QUuid> result{id};
    QList<QUuid> work{id};
    while (!work.isEmpty()) {
        const QUuid current = work.takeLast();
        for (const Folder& f : folders) {
            if (f.parentID == current && !result.contains(f.id)) {
                result.insert(f.id);
                work.append(f.id);
            }
        }
    }
    return result;
}

QString SessionLibrary::path(const std::optional<QUuid>& id) const
{
    QStringList names;
    QSet<QUuid> visited;
    std::optional<QUuid> current = id;
    // Stops at the top level, at an unknown parent (the names gathered so far are kept) or at a
    // folder already seen. C in B in A gives "A / B / C".
    while (current && !visited.contains(*current)) {
        const std::optional<Folder> f = folder(*current);
        if (!f)
            break;
        visited.insert(*current);
        names.prepend(f->name);
        current = f->parentID;
    }
    return names.join(QStringLiteral(" / "));
}

void SessionLibrary::upsert(const Session& session)
{
    // Replaces the first session with the same id; without one, the session is appended at the
    // end.
    for (Session& s : sessions) {
        if (s.id == session.id) {
            s = session;
            return;
        }
    }
    sessions.append(session);
}

void SessionLibrary::upsert(const Folder& folder)
{
    for (Folder& f : folders) {
        if (f.id == folder.id) {
            f = folder;
            return;
        }
    }
    folders.append(folder);
}

void SessionLibrary::removeSession(const QUuid& id)
{
    // Removes every session with this id, duplicates included.
    sessions.removeIf([&](const Session& s) { return s.id == id; });
}

void SessionLibrary::removeFolder(const QUuid& id)
{
    const std::optional<Folder> removed = folder(id);
    if (!removed)
        return;
    std::optional<QUuid> parent = removed->parentID;
    // A folder listed as its own parent (only a hand-edited file can hold one)
    // would hand its contents to itself, and they would vanish from every list
    // once it is gone: they go to the top level instead.
    if (parent == id)
        parent.reset();
    // Removing B, which sits in A, puts B's sessions and child folders into A. Removing a
    // top-level folder puts them at the top level.
    for (Session& s : sessions) {
        if (s.folderID == id)
            s.folderID = parent;
    }
    for (Folder& f : folders) {
        if (f.parentID == id)
            f.parentID = parent;
    }
    // Done last, after its contents have been handed to the parent.
    folders.removeIf([&](const Folder& f) { return f.id == id; });
}

void SessionLibrary::moveSession(const QUuid& sessionID, const std::optional<QUuid>& folder)
{
    // Only the first session with this id moves; an unknown id changes nothing.
    for (Session& s : sessions) {
        if (s.id == sessionID) {
            s.folderID = folder;
            return;
        }
    }
}

bool SessionLibrary::moveFolder(const QUuid& folderID, const std::optional<QUuid>& target)
{
    // The subtree holds folderID itself, so a folder cannot become its own parent. Moving to the
    // top level skips this check.
    if (target && subtree(folderID).contains(*target))
        return false;
    for (Folder& f : folders) {
        if (f.id == folderID) {
            f.parentID = target;
            return true;
        }
    }
    // The folder id is unknown, so nothing changed.
    return false;
}
