#pragma once

#include "OVModels/AuthMethod.h"
#include "OVModels/Folder.h"
#include "OVStorage/SSHKeyScanner.h"
#include "OVModels/Session.h"
#include "OVUI/Model/UIRequests.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

struct SSHCommandBuilder;
struct SessionLibrary;

// The raw values of the editor's sections double as their tab titles.
namespace EditorSections {

inline constexpr EditorSection allCases[] = {EditorSection::authentication, EditorSection::advanced,
                                             EditorSection::organization};
QString rawValue(EditorSection section);
// Exact and case-sensitive.
std::optional<EditorSection> fromRawValue(const QString& raw);

}  // namespace EditorSections

// The session editor's working copy: the session as edited, plus the fields
// kept as typed until they are folded back into a session.
struct SessionEditorState {
    Session session;
    QString portText;
    QString userText;
    QString jumpText;
    AuthMethod::Kind authKind = AuthMethod::Kind::system;
    QString keyPath;
    QString password;

    static SessionEditorState from(const Session& session);

    // The session to save: host and name trimmed, port parsed (none when empty
    // or unreadable), empty user and jump host dropped, the chosen method.
    Session composed() const;
    // The first failing check (port, host, then what the ssh command builder
    // refuses), or none when the session can be saved.
    std::optional<QString> validationError(const SSHCommandBuilder& builder) const;
};

// A port as typed, trimmed of spaces and tabs: an optional sign and ASCII
// digits that fit a 64-bit integer. No range check here.
struct PortText {
    enum class Kind { empty, invalid, number };
    Kind kind = Kind::empty;
    qint64 value = 0;

    static PortText parse(const QString& text);
};

// One entry of the key picker.
struct KeyChoice {
    QString text;
    QString path;  // empty: "None"

    bool operator==(const KeyChoice&) const = default;
};

// "None" while no path is set, every scanned key (with its type), and the set
// path itself when it is not among the keys.
std::vector<KeyChoice> keyChoices(const QList<SSHKeyInfo>& keys, const QString& keyPath);

// Every folder by full path, in name order; a child follows its parent.
QList<Folder> sortedFolders(const SessionLibrary& library);
