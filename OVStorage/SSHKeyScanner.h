#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// One private key file found in a directory, with the type and comment of its
// public key file when that can be read.
struct SSHKeyInfo {
    QString path;                    // full path; also the identity
    std::optional<QString> type;     // e.g. "ssh-ed25519"
    std::optional<QString> comment;  // the public key's comment

    const QString& id() const { return path; }
    QString fileName() const;

    bool operator==(const SSHKeyInfo&) const = default;
};

// Finds private key files so the session editor can offer them. Looks only at
// the first 64 bytes of each candidate and never opens anything but regular
// files, so a named pipe or socket in the directory cannot block the scan.
namespace SSHKeyScanner {

// ~/.ssh of the current user.
QString defaultDirectory();
// Names that are never keys: config, known_hosts, known_hosts.old,
// authorized_keys, authorized_keys2, environment.
const QSet<QString>& ignoredNames();

// Never fails: a missing or unreadable directory gives an empty list. Sorted by
// file name in plain character order.
QList<SSHKeyInfo> scan(const QString& directory);

}  // namespace SSHKeyScanner
