#pragma once

#include "OVModels/AuthMethod.h"
#include "OVModels/SessionColor.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// One saved SSH connection. A plain value: copies are independent and equality
// covers every field, the dates included.
struct Session {
    QUuid id;
    QString name;
    QString host;  // as entered, without brackets
    std::optional<qint64> port;
    std::optional<QString> user;
    AuthMethod auth;
    std::optional<QString> jumpHost;
    QString extraOptions;  // further ssh options as one line, split into words later
    bool x11Forwarding = false;
    std::optional<QUuid> folderID;  // absent: top level
    bool isFavorite = false;
    std::optional<SessionColor> color;
    std::optional<QString> icon;  // a SessionIcon name, or any text kept as it is
    QString notes;
    QDateTime createdAt;
    std::optional<QDateTime> lastConnectedAt;

    bool operator==(const Session&) const = default;

    // The name without leading and trailing spaces and tabs; the target when that
    // leaves nothing. Line breaks are not trimmed.
    QString displayName() const;

    // user@host:port, each part only when present; a host holding ":" is put in
    // brackets when a port follows. Nothing is trimmed.
    QString target() const;

    // The search test: the query, trimmed of spaces and tabs, is empty or occurs
    // case-insensitively in the name, host, user, notes or jump host.
    bool matches(const QString& query) const;

    // An unsaved session from one line such as user@host:2222 or
    // ssh://user@[fe80::1]:22/; none when the text is not accepted.
    static std::optional<Session> parseQuickConnect(const QString& text);
};
