#pragma once

#include "OVModels/Session.h"

#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// What the sidebar has selected or drags. A favourite row is its own item: it is
// selected and context-clicked independently of the same session's tree row.
struct SidebarItem {
    enum class Kind { session, favorite, folder };

    Kind kind = Kind::session;
    QUuid id;

    static SidebarItem session(const QUuid& id) { return {Kind::session, id}; }
    static SidebarItem favorite(const QUuid& id) { return {Kind::favorite, id}; }
    static SidebarItem folder(const QUuid& id) { return {Kind::folder, id}; }

    bool operator==(const SidebarItem&) const = default;

    // The session a session or favourite row stands for; none for a folder.
    std::optional<QUuid> sessionID() const;
    // "session:<UUID>" (favourites drag as the session they show) or
    // "folder:<UUID>", the id in upper case.
    QString dragPayload() const;
    // Reads a dropped text back: "<word>:<UUID>", empty runs of colons skipped
    // before the word, everything after its colon taken as the id. Only the words
    // "session" and "folder" count; never yields a favourite.
    static std::optional<SidebarItem> fromDragPayload(const QString& text);
};

size_t qHash(const SidebarItem& item, size_t seed = 0) noexcept;

// The page the sidebar shows.
enum class SidebarMode { sessions, files };

namespace SidebarModes {
inline constexpr SidebarMode allCases[] = {SidebarMode::sessions, SidebarMode::files};
QString rawValue(SidebarMode mode);
// Exact and case-sensitive.
std::optional<SidebarMode> fromRawValue(const QString& raw);
}  // namespace SidebarModes

// The sections of the session editor, in tab order.
enum class EditorSection { authentication, advanced, organization };

// Every request below draws a new id when it is made and keeps it when copied: the
// main window tells two requests apart by id only, so the same values asked twice
// still open a new sheet. They are deliberately not comparable as a whole.

// Show the session editor sheet.
struct EditorRequest {
    QUuid id = QUuid::createUuid();
    Session session;
    bool isNew = false;
    std::optional<EditorSection> initialSection;

    EditorRequest(Session session, bool isNew, std::optional<EditorSection> initialSection = std::nullopt)
        : session(std::move(session)), isNew(isNew), initialSection(initialSection)
    {
    }
};

// Confirm deleting a session or a folder.
struct DeletionRequest {
    struct Target {
        enum class Kind { session, folder };
        Kind kind = Kind::session;
        QUuid id;

        static Target session(const QUuid& id) { return {Kind::session, id}; }
        static Target folder(const QUuid& id) { return {Kind::folder, id}; }
        bool operator==(const Target&) const = default;
    };

    QUuid id = QUuid::createUuid();
    Target target;
    QString name;  // shown in the question

    DeletionRequest(Target target, QString name) : target(target), name(std::move(name)) {}
};

// Ask for the name of a new folder, or for a folder's new name.
struct FolderNameRequest {
    struct Mode {
        enum class Kind { create, rename };
        Kind kind = Kind::create;
        std::optional<QUuid> parent;  // create: where the folder goes (absent: top level)
        QUuid folder;                 // rename: the folder

        static Mode create(std::optional<QUuid> parent) { return {Kind::create, parent, QUuid()}; }
        static Mode rename(const QUuid& folder) { return {Kind::rename, std::nullopt, folder}; }
        bool operator==(const Mode& other) const;
    };

    QUuid id = QUuid::createUuid();
    Mode mode;
    QString name;  // the proposal; the prompt hands the request back with what was typed

    FolderNameRequest(Mode mode, QString name) : mode(mode), name(std::move(name)) {}
};

// The content of an error alert, worded where it is shown: an alert that is up
// while the language changes follows it. Outside words in it (a path, the
// system's error text) stay as they came.
struct ErrorMessage {
    using Text = std::function<QString()>;

    QUuid id = QUuid::createUuid();
    Text titleText;
    Text messageText;

    ErrorMessage(Text title, Text message) : titleText(std::move(title)), messageText(std::move(message)) {}
    // Texts that stay as they are.
    ErrorMessage(const QString& title, const QString& message)
        : ErrorMessage([title] { return title; }, [message] { return message; })
    {
    }

    QString title() const { return titleText ? titleText() : QString(); }
    QString message() const { return messageText ? messageText() : QString(); }
};
