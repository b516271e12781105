#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// The welcome card at the top of a local-terminal tab: product and version, the
// login shell and terminal type, the local OpenSSH and the agent's state, and the
// main keyboard shortcuts.
struct LocalBanner {
    struct Hint {
        QString keys;  // may be empty
        QString text;
        bool operator==(const Hint&) const = default;
    };
    struct Row {
        QString label;  // shown on the first line only
        QList<QList<Hint>> lines;
        bool operator==(const Row&) const = default;
    };
    // What ssh-add -l says about the agent.
    struct AgentKeys {
        enum class State { count, noAgent, unknown };
        State state = State::unknown;
        int count = 0;

        static AgentKeys keys(int n) { return {State::count, n}; }
        static AgentKeys noAgent() { return {State::noAgent, 0}; }
        static AgentKeys unknown() { return {State::unknown, 0}; }
        bool operator==(const AgentKeys&) const = default;
    };
    struct Facts {
        QString shell;  // file name of the login shell
        QString term;
        std::optional<QString> sshVersion;
        AgentKeys agentKeys;
        bool operator==(const Facts&) const = default;
    };

    QString title;
    QString subtitle;
    QList<QList<Row>> groups;

    LocalBanner(const QString& appVersion, const Facts& facts);

    // CR LF line ends, ending with two CR LF.
    QString render(int columns, bool color) const;

    // Runs `ssh -V` and `ssh-add -l` at the same time, each for at most about a
    // second; what does not answer in time stays unknown. Blocking.
    static Facts gatherFactsBlocking(const QString& sshPath, const QString& sshAddPath);
    static QCoro::Task<Facts> gatherFacts(QString sshPath, QString sshAddPath);

    static std::optional<QString> sshVersion(const QString& output);
    static AgentKeys agentKeys(int exitCode, const QString& output);

    bool operator==(const LocalBanner&) const = default;
};
