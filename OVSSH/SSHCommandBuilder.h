#pragma once

#include "OVPlatform/Core/OVError.h"
#include "OVModels/Session.h"

#include <QString>
#include <QStringList>

#include <optional>

class ShellWordsError;

// Why a session cannot be turned into ssh arguments.
class BuildError : public OVError {
public:
    enum class Kind { invalidHost, invalidPort, invalidJumpHost, invalidExtraOptions, emptyHost, invalidKeyPath };

    static BuildError invalidHost(const QString& text);
    static BuildError invalidPort(qint64 port);
    static BuildError invalidJumpHost(const QString& text);
    // The split's own error is worded with the rest each time it is described.
    static BuildError invalidExtraOptions(const ShellWordsError& splitError);
    static BuildError emptyHost();
    static BuildError invalidKeyPath();

    Kind kind() const { return m_kind; }
    QString payload() const { return m_payload; }  // the offending text or number
    bool operator==(const BuildError& o) const { return m_kind == o.m_kind && m_payload == o.m_payload; }

private:
    BuildError(Kind kind, QString payload, SharedWording description);
    Kind m_kind;
    QString m_payload;
};

// Turns a saved session into the argument vectors of the OpenSSH client. A plain
// value: each tab keeps its own copy, so a settings change reaches only tabs
// opened later. It computes texts only; it starts nothing and touches no file.
//
// Every vector begins with the three control options and ends with "--" and the
// host; later options go before the last "--".
struct SSHCommandBuilder {
    QString sshPath;
    QString controlDirectory;
    qint64 controlPersistSeconds = 600;
    std::optional<QString> xauthPath;

    static inline const QString controlSocketPrefix = QStringLiteral("cm-");

    // All four throw BuildError.
    QStringList arguments(const Session& session) const;
    QStringList checkArguments(const Session& session) const;
    // `ssh -O <command>` to the session's master ("check", "stop", "exit").
    QStringList controlArguments(const Session& session, const QString& command) const;
    QStringList muxArguments(const Session& session, const std::optional<QString>& subsystem,
                             const QStringList& command) const;

    QString controlPath(const Session& session) const;
    static QString controlSocketName(const Session& session);
    // The command for display and copying; empty when the session cannot be built.
    QString commandLine(const Session& session) const;

    // Host, user and jump host must pass: no leading "-", no white space, line
    // break, control or format character.
    static bool isSafeToken(const QString& text);
    // "~" and "~/x" become the user's home, "~name/x" that user's home.
    static QString expandTilde(const QString& path);

    bool operator==(const SSHCommandBuilder&) const = default;
};
