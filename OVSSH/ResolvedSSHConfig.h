#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

// The effective settings ssh reports for a session with `ssh -G`, as far as the
// launcher, the askpass broker and the session banner need them.
struct ResolvedSSHConfig {
    std::optional<QString> hostName;
    std::optional<QString> user;
    std::optional<qint64> port;
    std::optional<QString> proxyJump;     // absent when ssh prints "none"
    std::optional<bool> compression;      // absent when not reported
    std::optional<QString> localCommand;  // absent when ssh prints "none"
    std::optional<QString> controlPath;   // with its tokens expanded; absent when "none"
    std::optional<QString> hostKeyAlias;  // the name known_hosts holds the host under; absent when unset

    bool operator==(const ResolvedSSHConfig&) const = default;

    // The values found in `ssh -G` output; unknown lines are ignored.
    static ResolvedSSHConfig parse(const QString& text);
};

namespace SSHConfigResolver {

// Runs `ssh -G` with the session's full argument vector. Absent when ssh cannot
// start, exits non-zero, or prints something that is not UTF-8. Blocking.
std::optional<ResolvedSSHConfig> resolveBlocking(const QString& sshPath, const QStringList& arguments);
// The same on the worker pool.
QCoro::Task<std::optional<ResolvedSSHConfig>> resolve(QString sshPath, QStringList arguments);

}  // namespace SSHConfigResolver
