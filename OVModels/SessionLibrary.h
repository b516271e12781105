#pragma once

#include "OVModels/Folder.h"
#include "OVModels/Session.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// All folders and all saved sessions, with the queries and edits the sidebar, the
// editor and the root model use. A plain value: equality covers the version and
// both lists element by element in order. It keeps no index and repairs nothing:
// every query scans the lists as they stand, so a hand-edited file with duplicate
// ids or dangling parents still behaves predictably (first match for look-ups,
// every match for removals).
struct SessionLibrary {
    static constexpr qint64 currentSchemaVersion = 1;

    qint64 schemaVersion = currentSchemaVersion;
    QList<Folder> folders;    // insertion order
    QList<Session> sessions;  // insertion order

    SessionLibrary() = default;
    SessionLibrary(QList<Folder> folders, QList<Session> sessions)
        : folders(std::move(folders)), sessions(std::move(sessions))
    {
    }

    bool operator==(const SessionLibrary&) const = default;

    // Queries. Sorted results use the locale-aware stable name ordering.
    std::optional<Session> session(const QUuid& id) const;
    std::optional<Folder> folder(const QUuid& id) const;
    QList<Folder> childFolders(const std::optional<QUuid>& parent) const;  // sorted by name
    // The sessions of one folder (absent: top level), sorted by display name.
    QList<Session> sessionsIn(const std::optional<QUuid>& folder) const;
    QList<Session> favorites() const;
    QList<Session> search(const QString& query) const;
    // The id itself and every folder below it; safe against cycles.
    QSet<QUuid> subtree(const QUuid& id) const;
    // Folder names from the top level down to the folder, joined with " / ".
    QString path(const std::optional<QUuid>& id) const;

    // Edits.
    void upsert(const Session& session);
    void upsert(const Folder& folder);
    void removeSession(const QUuid& id);
    // Removes the folder; its sessions and child folders move up one level.
    void removeFolder(const QUuid& id);
    // Sets the session's folder; the target is not checked (absent: top level).
    void moveSession(const QUuid& sessionID, const std::optional<QUuid>& folder);
    // Refuses (false) to put a folder inside its own subtree or to move an unknown
    // folder.
    bool moveFolder(const QUuid& folderID, const std::optional<QUuid>& target);
};
