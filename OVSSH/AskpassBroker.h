#pragma once

#include "OVAskpassProtocol/AskpassMessages.h"
#include "OVSSH/AskpassPrompt.h"
#include "OVSSH/SignInProcess.h"
#include "OVStorage/KeychainStore.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class UnixSocketServer;

// What the broker knows of one ssh launch.
struct AskpassContext {
    QUuid sessionID;
    QString sessionName;
    QStringList hostCandidates;  // names under which the session's own host may appear in prompts
    std::optional<QString> user;
    bool hasJumpHost = false;
    bool canSavePassword = false;  // a saved session: a typed password may be kept
    // The launch's control socket as ssh resolved it: its master listens there once
    // the server has accepted the sign-in. Empty when unknown; then nothing typed
    // in this launch is stored, as there is no telling whether it was right.
    QString controlPath;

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
//
// Nothing unproven reaches the keyring: an answer the user asked to save is kept
// in memory until ssh has signed in (its master listens, see SignInProbe), and is
// forgotten when ssh asks the same question again or the launch ends first. A
// saved secret that ssh asks again for after it was given has been refused: it is
// removed from the keyring before the user is asked, so a wrong one costs the
// server one failed attempt, never one on every connect.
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
    // Forgets the launch. Answers still waiting for the sign-in are stored only if
    // its master is up by now (checked on the worker pool).
    void unregisterLaunch(const QString& token);
    bool isRegistered(const QString& token) const;

    // ssh has signed in: the answers of the launch that the user asked to save go
    // to the keyring now. The launch's own watch calls this; tests may too.
    void confirmSignIn(const QString& token);

    // The decision for one request; blocks while the user is asked.
    AskpassResponse handle(const AskpassRequest& request);
    // Bytes in, bytes out: the socket server's handler.
    QByteArray handleLine(const QByteArray& line);

    // Closes the socket and removes its file; requests already accepted are still
    // answered and registrations stay. A second call does nothing.
    void stop();

private:
    // A secret of one keyring account, with the prompt it answered.
    struct Secret {
        QString account;
        QString label;
        QString prompt;
        QString value;
    };
    struct Registration {
        AskpassContext context;
        bool triedSavedPassword = false;
        QSet<QString> triedSavedPassphrases;
        std::shared_ptr<SignInProcess> process;
        std::vector<Secret> fromKeyring;  // given to ssh from the keyring
        std::vector<Secret> toSave;       // typed with "save" on, stored once signed in
        std::chrono::steady_clock::time_point lastAnswer;
        bool watching = false;  // a watch for the sign-in is running
    };

    AskpassBroker(QString socketPath, KeychainStore keychain, Presenter present);

    std::optional<QString> answerPassword(const QString& token, const Registration& snapshot,
                                          const AskpassRequest& request, const AskpassPromptKind& kind);
    std::optional<QString> answerPassphrase(const QString& token, const Registration& snapshot,
                                            const AskpassRequest& request, const AskpassPromptKind& kind,
                                            const QString& keyPath);
    std::optional<AskpassAnswer> ask(const AskpassQuestion& question);
    // ssh asks for the account's secret again: what it was given failed. A typed
    // answer waiting to be saved is dropped; one from the keyring is removed there.
    void forgetRefused(const QString& token, const QString& account, const QString& prompt);
    void rememberGiven(const QString& token, Secret secret);
    void keepUntilSignedIn(const QString& token, Secret secret);
    // One look of the sign-in watch; false when the watch is over.
    bool watchOnce(const QString& token);
    static void watch(std::weak_ptr<AskpassBroker> broker, QString token);
    static void store(const KeychainStore& keychain, const std::vector<Secret>& secrets);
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
