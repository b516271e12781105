#pragma once

#include "OVAskpassProtocol/AskpassMessages.h"
#include "OVSSH/AskpassPrompt.h"
#include "OVSSH/SignInProcess.h"
#include "OVStorage/KeychainStore.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class UnixSocketServer;

// What the broker knows of one ssh launch.
struct AskpassContext {
    QUuid sessionID;
    QString sessionName;
    QStringList hostCandidates;  // names under which the session's own host may appear in prompts
    std::optional<QString> user;
    bool hasJumpHost = false;
    bool canSavePassword = false;  // a saved session: a typed password may be kept

    bool operator==(const AskpassContext&) const = default;
};

// A question from ssh as shown to the user.
struct AskpassQuestion {
    AskpassPromptKind kind;
    QString prompt;
    QString sessionName;
    bool offerSave = false;
    bool isRetry = false;  // the saved secret was already tried in this launch

    bool operator==(const AskpassQuestion&) const = default;
};

// The user's answer; `value` is empty for confirmations.
struct AskpassAnswer {
    QString value;
    bool save = false;

    bool operator==(const AskpassAnswer&) const = default;
};

// Could not make a token: there is no safe fallback for a secret, so the launch
// goes without askpass.
class AskpassTokenError : public OVError {
public:
    using OVError::OVError;
};

// The application's side of askpass. Each launch registers a context and gets a
// random token; orv-askpass presents it with ssh's question, and the broker
// answers from the keyring (once per secret per launch) or asks the user.
class AskpassBroker : public std::enable_shared_from_this<AskpassBroker> {
public:
    // Asks the user. Called on a worker thread, possibly several at once; the
    // implementation hands the question to the UI thread and blocks until it is
    // answered. Absent means cancelled.
    using Presenter = std::function<std::optional<AskpassAnswer>(const AskpassQuestion&)>;

    // Starts listening on socketPath. Throws SocketError.
    static std::shared_ptr<AskpassBroker> create(const QString& socketPath, KeychainStore keychain, Presenter present);
    ~AskpassBroker();

    QString socketPath() const { return m_socketPath; }

    // Throws AskpassTokenError when the system cannot give random bytes. With a
    // process, a sign-in question the user cancels ends that process before ssh gets
    // the answer, and later questions of the launch are answered unasked.
    QString registerLaunch(const AskpassContext& context, std::shared_ptr<SignInProcess> process = {});
    void unregisterLaunch(const QString& token);
    bool isRegistered(const QString& token) const;

    // The decision for one request; blocks while the user is asked.
    AskpassResponse handle(const AskpassRequest& request);
    // Bytes in, bytes out: the socket server's handler.
    QByteArray handleLine(const QByteArray& line);

    // Closes the socket and removes its file; requests already accepted are still
    // answered and registrations stay. A second call does nothing.
    void stop();

private:
    struct Registration {
        AskpassContext context;
        bool triedSavedPassword = false;
        QSet<QString> triedSavedPassphrases;
        std::shared_ptr<SignInProcess> process;
    };

    AskpassBroker(QString socketPath, KeychainStore keychain, Presenter present);

    std::optional<QString> answerPassword(const QString& token, const Registration& snapshot,
                                          const AskpassRequest& request, const AskpassPromptKind& kind);
    std::optional<QString> answerPassphrase(const QString& token, const Registration& snapshot,
                                            const AskpassRequest& request, const AskpassPromptKind& kind,
                                            const QString& keyPath);
    std::optional<AskpassAnswer> ask(const AskpassQuestion& question);
    // ask() for a question ssh signs in with: no answer ends the launch's process.
    std::optional<AskpassAnswer> askToSignIn(const Registration& snapshot, const AskpassQuestion& question);

    const QString m_socketPath;
    const KeychainStore m_keychain;
    const Presenter m_present;

    mutable std::mutex m_registrationsLock;
    std::map<QString, Registration> m_registrations;

    std::mutex m_serverLock;
    std::unique_ptr<UnixSocketServer> m_server;
};
