#include "OVStorage/LibraryMerge.h"

#include "OVL10n/L10n.h"
#include "OVModels/ModelCoding.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>

namespace LibraryMerge {

namespace {

QString shownName(const Session& session)
{
    return session.displayName();
}

QString shownName(const Folder& folder)
{
    return folder.name;
}

Conflict::Kind kindOf(const Session&)
{
    return Conflict::Kind::session;
}

Conflict::Kind kindOf(const Folder&)
{
    return Conflict::Kind::folder;
}

Session fromFields(const QJsonObject& fields, const Session&)
{
    return ModelCoding::decodeSession(fields, QDateTime::currentDateTimeUtc());
}

Folder fromFields(const QJsonObject& fields, const Folder&)
{
    return ModelCoding::decodeFolder(fields);
}

// mergeRecord, for either kind of record.
template <typename T>
T mergeChanged(const T& base, const T& ours, const T& theirs, bool& conflicted)
{
    if (ours == base || ours == theirs)
        return theirs;
    if (theirs == base)
        return ours;
    try {
        const QJsonObject was = ModelCoding::encode(base);
        const QJsonObject our = ModelCoding::encode(ours);
        const QJsonObject their = ModelCoding::encode(theirs);
        QJsonObject fused = their;
        QStringList keys = was.keys() + our.keys() + their.keys();
        keys.removeDuplicates();
        for (const QString& key : keys) {
            const QJsonValue o = our.value(key);
            if (o == was.value(key) || o == their.value(key))
                continue;  // theirs stands
            if (their.value(key) != was.value(key))
                conflicted = true;
            if (o.isUndefined())
                fused.remove(key);
            else
                fused.insert(key, o);
        }
        return fromFields(fused, ours);
    } catch (const OVError&) {
        conflicted = true;
        return ours;
    }
}

// The first record of each id, as the library's own look-ups find it.
template <typename T>
QHash<QUuid, const T*> indexByID(const QList<T>& items)
{
    QHash<QUuid, const T*> index;
    for (const T& item : items) {
        if (!index.contains(item.id))
            index.insert(item.id, &item);
    }
    return index;
}

// Sessions or folders of the three versions, in the other copy's order (the file
// as it is on disk) followed by what only this copy has, in its order.
template <typename T>
QList<T> mergeItems(const QList<T>& base, const QList<T>& ours, const QList<T>& theirs, QList<Conflict>& conflicts)
{
    const QHash<QUuid, const T*> inBase = indexByID(base);
    const QHash<QUuid, const T*> inOurs = indexByID(ours);
    const QHash<QUuid, const T*> inTheirs = indexByID(theirs);
    const auto conflict = [&](const T& kept, Conflict::Resolution resolution) {
        conflicts.append(Conflict{kindOf(kept), kept.id, shownName(kept), resolution});
    };

    QList<T> merged;
    QSet<QUuid> done;
    for (const T& their : theirs) {
        if (done.contains(their.id)) {
            merged.append(their);  // a repeated id of a hand-edited file stays as it is
            continue;
        }
        done.insert(their.id);
        const T* was = inBase.value(their.id);
        const T* our = inOurs.value(their.id);
        if (was && our) {
            bool conflicted = false;
            const T fused = mergeChanged(*was, *our, their, conflicted);
            merged.append(fused);
            if (conflicted)
                conflict(fused, Conflict::Resolution::keptOurs);
        } else if (was) {
            // Deleted here: gone, unless the other copy changed it meanwhile.
            if (!(their == *was)) {
                merged.append(their);
                conflict(their, Conflict::Resolution::keptChanged);
            }
        } else if (our) {
            // Added on both sides under one id.
            merged.append(*our);
            if (!(*our == their))
                conflict(*our, Conflict::Resolution::keptOurs);
        } else {
            merged.append(their);
        }
    }
    for (const T& our : ours) {
        if (inTheirs.contains(our.id) || done.contains(our.id))
            continue;
        done.insert(our.id);
        const T* was = inBase.value(our.id);
        if (!was) {
            merged.append(our);
        } else if (!(our == *was)) {
            // Deleted by the other copy after this one changed it.
            merged.append(our);
            conflict(our, Conflict::Resolution::keptChanged);
        }
    }
    return merged;
}

// Where the contents of a folder the merge removed go: up its parents, as any
// version knew them, to the first folder that is still there (none: top level).
std::optional<QUuid> nearestKept(std::optional<QUuid> folder, const QSet<QUuid>& kept,
                                 const QHash<QUuid, std::optional<QUuid>>& parents)
{
    QSet<QUuid> seen;
    while (folder && !kept.contains(*folder)) {
        if (seen.contains(*folder) || !parents.contains(*folder))
            return std::nullopt;
        seen.insert(*folder);
        folder = parents.value(*folder);
    }
    return folder;
}

void rehome(SessionLibrary& merged, const SessionLibrary& base, const SessionLibrary& ours,
            const SessionLibrary& theirs)
{
    QHash<QUuid, std::optional<QUuid>> parents;  // every folder any version had
    for (const SessionLibrary* version : {&base, &theirs, &ours}) {
        for (const Folder& folder : version->folders)
            parents.insert(folder.id, folder.parentID);
    }
    QSet<QUuid> kept;
    for (const Folder& folder : merged.folders)
        kept.insert(folder.id);
    // Only a folder that some version had and the merge dropped is followed; an id
    // no version knows was dangling before and stays so.
    const auto removed = [&](const std::optional<QUuid>& folder) {
        return folder && !kept.contains(*folder) && parents.contains(*folder);
    };
    for (Session& session : merged.sessions) {
        if (removed(session.folderID))
            session.folderID = nearestKept(session.folderID, kept, parents);
    }
    for (Folder& folder : merged.folders) {
        if (removed(folder.parentID))
            folder.parentID = nearestKept(folder.parentID, kept, parents);
    }
}

// True when following parents from `id` comes back to `id`.
bool inLoop(const SessionLibrary& library, const QUuid& id)
{
    QSet<QUuid> seen;
    std::optional<QUuid> at = library.folder(id) ? library.folder(id)->parentID : std::nullopt;
    while (at) {
        if (*at == id)
            return true;
        if (seen.contains(*at))
            return false;  // a loop further up, not through this folder
        seen.insert(*at);
        const std::optional<Folder> folder = library.folder(*at);
        at = folder ? folder->parentID : std::nullopt;
    }
    return false;
}

// One move in each copy can close a loop neither had: its folders would vanish
// from the tree with everything in them.
void breakNewLoops(SessionLibrary& merged, const SessionLibrary& base, const SessionLibrary& ours,
                   const SessionLibrary& theirs)
{
    for (Folder& folder : merged.folders) {
        if (!inLoop(merged, folder.id) || inLoop(ours, folder.id) || inLoop(theirs, folder.id))
            continue;
        const std::optional<Folder> was = base.folder(folder.id);
        const std::optional<Folder> our = ours.folder(folder.id);
        if (our && (!was || was->parentID != our->parentID))
            folder.parentID.reset();
    }
    // A loop whose folders this copy did not move (a hand-edited side) is left.
}

}  // namespace

Session mergeRecord(const Session& base, const Session& ours, const Session& theirs, bool& conflicted)
{
    return mergeChanged(base, ours, theirs, conflicted);
}

Folder mergeRecord(const Folder& base, const Folder& ours, const Folder& theirs, bool& conflicted)
{
    return mergeChanged(base, ours, theirs, conflicted);
}

Result merge(const SessionLibrary& base, const SessionLibrary& ours, const SessionLibrary& theirs)
{
    if (ours == base)
        return Result{theirs, {}};
    if (theirs == base || theirs == ours)
        return Result{ours, {}};

    Result result;
    result.library.schemaVersion = ours.schemaVersion != base.schemaVersion ? ours.schemaVersion : theirs.schemaVersion;
    result.library.folders = mergeItems(base.folders, ours.folders, theirs.folders, result.conflicts);
    result.library.sessions = mergeItems(base.sessions, ours.sessions, theirs.sessions, result.conflicts);
    rehome(result.library, base, ours, theirs);
    breakNewLoops(result.library, base, ours, theirs);
    return result;
}

QString describe(const QList<Conflict>& conflicts, int limit)
{
    QStringList lines;
    for (const Conflict& conflict : conflicts) {
        if (lines.size() == limit)
            break;
        const QString name = conflict.name;
        if (conflict.resolution == Conflict::Resolution::keptOurs)
            lines.append(
                L("“%@” was also changed in another copy of Orvalis; the later change, made here, was kept.", name));
        else
            lines.append(L("“%@” was deleted in one copy of Orvalis and changed in the other; it was kept, with the "
                           "change.",
                           name));
    }
    if (conflicts.size() > limit)
        lines.append(L("And %@ more.", conflicts.size() - limit));
    return lines.join(u'\n');
}

}  // namespace LibraryMerge
