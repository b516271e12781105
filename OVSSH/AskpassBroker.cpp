/*
 * Answers ssh's askpass questions for registered launches. Each launch gets a random token that
 * maps to a Registration. The socket handler decodes a request line, finds its registration by
 * token, and either answers from the keychain or asks the user through the presenter. Typed
 * answers the user chose to save wait in the registration's toSave list while a worker-pool watch
 * polls SignInProbe; once the master listens, confirmSignIn moves them to the keychain. Keychain
 * answers are remembered in fromKeyring, so a repeated prompt can remove the refused value.
 * m_registrationsLock guards all registration state and is released before any user prompt,
 * keychain call or probe.
 */
#include "OVSSH/AskpassBroker.h"

#include "OVAskpassProtocol/AskpassCodec.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVSSH/SignInProbe.h"
#include "OVSSH/UnixSocketServer.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace {

using namespace std::chrono_literals;

// How often the watch looks for the master while a sign-in is under way.
constexpr auto watchInterval = 100ms;
// A sign-in not done this long after the last answer is over: servers drop an
// unfinished sign-in after two minutes by default. What waited is forgotten.
constexpr auto watchLimit = 3min;

// A typed answer is stored only once the master is seen listening, so saving is
// offered only where the master's path is known: without it (ssh -G failed) the
// answer would be dropped after the user asked to keep it.
bool canSeeSignIn(const AskpassContext& context)
{
    // An empty control path gives the probe nothing to look at, so the answerer functions never
    // offer saving for it, whether password or passphrase.
    return !context.controlPath.isEmpty();
}

}  // namespace

// Private, so every broker is owned by the shared_ptr from create; keepUntilSignedIn's
// weak_from_this depends on that.
AskpassBroker::AskpassBroker(QString socketPath, KeychainStore keychain, Presenter present)
    : m_socketPath(std::move(socketPath)), m_keychain(std::move(keychain)), m_present(std::move(present))
{
}

AskpassBroker::~AskpassBroker()
{
    // A second stop finds m_server null, so an earlier explicit stop makes this one do nothing.
    stop();
}

std::shared_ptr<AskpassBroker> AskpassBroker::create(const QString& socketPath, KeychainStore keychain,
                                                     Presenter present)
{
    // Built with new because make_shared cannot reach the private constructor.
    std::shared_ptr<AskpassBroker> broker(new AskpassBroker(socketPath, std::move(keychain), std::move(present)));
    // The handler holds the broker weakly: a request after the broker is gone is
    // refused, never answered from a dead object.
    std::weak_ptr<AskpassBroker> weak = broker;
    // If the server constructor throws, the broker is released and the exception leaves create.
    auto server = std::make_unique<UnixSocketServer>(socketPath, [weak](const QByteArray& bytes) {
        if (std::shared_ptr<AskpassBroker> strong = weak.lock())
            return strong->handleLine(bytes);
        // This is the same empty response handle gives an unknown token.
        return AskpassCodec::encodeLine(AskpassResponse{});
    });
    // m_server is only read or written under m_serverLock, matching stop.
    std::lock_guard lock(broker->m_serverLock);
    broker->m_server = std::move(server);
    return broker;
}

QString AskpassBroker::registerLaunch(const AskpassContext& context, std::shared_ptr<SignInProcess> process)
{
    // 24 random bytes encode to exactly 32 Base64 characters with no padding, as 24 is a multiple
    // of 3.
    unsigned char bytes[24];
    size_t filled = 0;
    // getrandom may return fewer bytes than asked, or fail with EINTR on a signal, so the loop
    // keeps filling from where it stopped.
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Any other error ends registration with no weaker token made.
            throw AskpassTokenError(QStringLiteral("No random bytes for an askpass token"));
        }
        filled += static_cast<size_t>(n);
    }
    const QString token = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toBase64());
    Registration registration;
    registration.context = context;
    registration.process = std::move(process);
    std::lock_guard lock(m_registrationsLock);
    m_registrations[token] = std::move(registration);
    return token;
}

void AskpassBroker::unregisterLaunch(const QString& token)
{
    // The registration is moved out under the lock, so the probe and keychain work below run
    // without it.
    Registration gone;
    {
        std::lock_guard lock(m_registrationsLock);
        const auto it = m_registrations.find(token);
        if (it == m_registrations.end())
            return;
        gone = std::move(it->second);
        m_registrations.erase(it);
    }
    // Nothing typed waits for saving, so no last look is needed.
    if (gone.toSave.empty())
        return;
    // ssh may have signed in and ended between two looks of the watch; its master
    // outlives it. One last look, off the caller's thread.
    const pid_t pid = gone.process ? gone.process->startedPid() : -1;
    // Everything is captured by value and store is static, so the task does not touch the broker,
    // which may be destroyed by then.
    WorkerPool::start([keychain = m_keychain, path = gone.context.controlPath, pid, secrets = gone.toSave] {
        if (SignInProbe::masterListens(path, pid))
            store(keychain, secrets);
    });
}

void AskpassBroker::confirmSignIn(const QString& token)
{
    std::vector<Secret> secrets;
    {
        std::lock_guard lock(m_registrationsLock);
        const auto it = m_registrations.find(token);
        if (it == m_registrations.end())
            return;
        // Moved out and then cleared, so a second confirm or a later watch look finds nothing and
        // each secret is stored once.
        secrets = std::move(it->second.toSave);
        it->second.toSave.clear();
    }
    store(m_keychain, secrets);
}

void AskpassBroker::store(const KeychainStore& keychain, const std::vector<Secret>& secrets)
{
    // Each secret is written separately; a failing one does not stop the rest.
    for (const Secret& secret : secrets) {
        try {
            keychain.setPassword(secret.value, secret.account, secret.label);
        } catch (const OVError&) {
            // Saving is a convenience; the session is signed in either way.
        }
    }
}

void AskpassBroker::forgetRefused(const QString& token, const QString& account, const QString& prompt)
{
    std::optional<Secret> refused;
    {
        std::lock_guard lock(m_registrationsLock);
        const auto it = m_registrations.find(token);
        if (it == m_registrations.end())
            return;
        auto& toSave = it->second.toSave;
        // Any typed answer for the account is dropped whatever its prompt: ssh asking again means
        // it failed.
        toSave.erase(
            std::remove_if(toSave.begin(), toSave.end(), [&](const Secret& s) { return s.account == account; }),
            toSave.end());
        auto& given = it->second.fromKeyring;
        // A keyring value counts as refused only for the same account and the same prompt it
        // answered.
        const auto found = std::find_if(given.begin(), given.end(),
                                        [&](const Secret& s) { return s.account == account && s.prompt == prompt; });
        if (found != given.end()) {
            refused = std::move(*found);
            given.erase(found);
        }
    }
    if (!refused)
        return;
    try {
        // Only the value that was refused: one saved meanwhile (another tab's
        // sign-in) stays.
        if (m_keychain.password(account) == refused->value)
            m_keychain.deletePassword(account);
    } catch (const OVError&) {
        // The keyring cannot be reached: it will be tried once more next time.
    }
}

void AskpassBroker::rememberGiven(const QString& token, Secret secret)
{
    // For an unknown token the secret is not remembered, so a later refusal cannot remove it from
    // the keyring.
    std::lock_guard lock(m_registrationsLock);
    const auto it = m_registrations.find(token);
    if (it != m_registrations.end())
        it->second.fromKeyring.push_back(std::move(secret));
}

void AskpassBroker::keepUntilSignedIn(const QString& token, Secret secret)
{
    bool startWatch = false;
    {
        std::lock_guard lock(m_registrationsLock);
        const auto it = m_registrations.find(token);
        // A launch already gone cannot sign in any more, and one whose master is
        // unknown cannot be seen to: its answer is dropped.
        if (it == m_registrations.end() || it->second.context.controlPath.isEmpty())
            return;
        Registration& registration = it->second;
        auto& toSave = registration.toSave;
        // A newer answer for the same account replaces the older one, so only the latest is saved.
        toSave.erase(
            std::remove_if(toSave.begin(), toSave.end(), [&](const Secret& s) { return s.account == secret.account; }),
            toSave.end());
        toSave.push_back(std::move(secret));
        // Each answer restarts the three-minute limit that watchOnce measures from lastAnswer.
        registration.lastAnswer = std::chrono::steady_clock::now();
        // Only the first answer starts a watch; later answers are picked up by the running one.
        startWatch = !registration.watching;
        registration.watching = true;
    }
    if (startWatch)
        WorkerPool::start([broker = weak_from_this(), token] { watch(broker, token); });
}

void AskpassBroker::watch(std::weak_ptr<AskpassBroker> broker, QString token)
{
    for (;;) {
        // Sleeping first means the first probe comes 100ms after the answer; at most about 1800
        // looks fit in three minutes.
        std::this_thread::sleep_for(watchInterval);
        const std::shared_ptr<AskpassBroker> strong = broker.lock();
        // strong is released at the end of each pass, so the broker is not kept alive across a
        // sleep.
        if (!strong || !strong->watchOnce(token))
            return;
    }
}

bool AskpassBroker::watchOnce(const QString& token)
{
    QString path;
    pid_t pid = -1;
    {
        std::lock_guard lock(m_registrationsLock);
        const auto it = m_registrations.find(token);
        if (it == m_registrations.end())
            return false;
        Registration& registration = it->second;
        // Example: last answer at t and now t + 181s gives over = true. Every ending clears
        // toSave, so neither a later look nor unregisterLaunch can store these answers.
        const bool cancelled = registration.process && registration.process->isCancelled();
        const bool over = std::chrono::steady_clock::now() - registration.lastAnswer > watchLimit;
        if (registration.toSave.empty() || cancelled || over || registration.context.controlPath.isEmpty()) {
            registration.toSave.clear();
            registration.watching = false;
            return false;
        }
        // Copied so the probe can run without the lock.
        path = registration.context.controlPath;
        pid = registration.process ? registration.process->startedPid() : -1;
    }
    // Not listening yet: keep watching.
    if (!SignInProbe::masterListens(path, pid))
        return true;
    {
        // watching is reset before confirming, so an answer given after this point starts a new
        // watch.
        std::lock_guard lock(m_registrationsLock);
        const auto it = m_registrations.find(token);
        if (it != m_registrations.end())
            it->second.watching = false;
    }
    confirmSignIn(token);
    return false;
}

bool AskpassBroker::isRegistered(const QString& token) const
{
    std::lock_guard lock(m_registrationsLock);
    return m_registrations.count(token) != 0;
}

QByteArray AskpassBroker::handleLine(const QByteArray& line)
{
    AskpassResponse response;
    try {
        // A line that fails to decode gets the empty response.
        response = handle(AskpassCodec::decodeRequest(line));
    } catch (const AskpassCodecError&) {
        response = AskpassResponse{};
    }
    return AskpassCodec::encodeLine(response);
}

std::optional<AskpassAnswer> AskpassBroker::ask(const AskpassQuestion& question)
{
    // With no presenter every question behaves as cancelled.
    if (!m_present)
        return std::nullopt;
    return m_present(question);
}

std::optional<AskpassAnswer> AskpassBroker::askToSignIn(const Registration& snapshot, const AskpassQuestion& question)
{
    std::optional<AskpassAnswer> answer = ask(question);
    // The process is cancelled before the answer returns; later requests of the launch then see
    // isCancelled in handle and get the empty response.
    if (!answer && snapshot.process)
        snapshot.process->cancel();
    return answer;
}

AskpassResponse AskpassBroker::handle(const AskpassRequest& request)
{
    Registration snapshot;
    {
        std::lock_guard lock(m_registrationsLock);
        const auto it = m_registrations.find(request.token);
        if (it == m_registrations.end())
            return AskpassResponse{};
        // A copy, so the rest runs unlocked while the user is asked; flags are changed through
        // fresh lookups by token.
        snapshot = it->second;
    }
    // Cancelled: whatever still asks is on its way out and gets no question.
    if (snapshot.process && snapshot.process->isCancelled())
        return AskpassResponse{};
    const AskpassPromptKind kind = AskpassPrompt::classify(request.prompt, request.hint);
    const AskpassQuestion plain{kind, request.prompt, snapshot.context.sessionName, false, false};

    // Only a prompt naming its key file uses the keychain; without one the user is asked with no
    // offer to save.
    if (const auto* passphrase = std::get_if<AskpassPromptKind::Passphrase>(&kind.value)) {
        if (passphrase->keyPath)
            return AskpassResponse{answerPassphrase(request.token, snapshot, request, kind, *passphrase->keyPath)};
        const auto answer = askToSignIn(snapshot, plain);
        return AskpassResponse{answer ? std::optional<QString>(answer->value) : std::nullopt};
    }
    if (kind.is<AskpassPromptKind::Password>())
        return AskpassResponse{answerPassword(request.token, snapshot, request, kind)};
    if (kind.is<AskpassPromptKind::HostKeyConfirmation>()) {
        const auto answer = askToSignIn(snapshot, plain);
        // Any answer to a host key question means yes; cancelling sends no and ends the process.
        return AskpassResponse{answer ? QStringLiteral("yes") : QStringLiteral("no")};
    }
    if (kind.is<AskpassPromptKind::Confirm>()) {
        const auto answer = ask(plain);
        // Uses ask, so cancelling here leaves the process running; an accepted confirm sends an
        // empty string.
        return AskpassResponse{answer ? std::optional<QString>(QString()) : std::nullopt};
    }
    if (kind.is<AskpassPromptKind::Notice>()) {
        ask(plain);
        // A notice is always acknowledged with an empty string, whatever the presenter returns.
        return AskpassResponse{QString()};
    }
    // Anything else is a question of the sign-in (a verification code, a PIN).
    const auto answer = askToSignIn(snapshot, plain);
    return AskpassResponse{answer ? std::optional<QString>(answer->value) : std::nullopt};
}

std::optional<QString> AskpassBroker::answerPassword(const QString& token, const Registration& snapshot,
                                                     const AskpassRequest& request, const AskpassPromptKind& kind)
{
    const AskpassContext& context = snapshot.context;
    // eligible means the prompt is a password prompt about the session's own host and user.
    const bool eligible = AskpassPrompt::shouldAutofillPassword(request.prompt, context.hostCandidates, context.user,
                                                                context.hasJumpHost);
    const QString account = KeychainStore::sessionAccount(context.sessionID);
    const QString label = QStringLiteral("Orvalis: ") + context.sessionName;
    // Runs on the first eligible prompt too, where nothing given or typed is found.
    if (eligible)
        forgetRefused(token, account, request.prompt);
    // The flag is set before reading, so the keychain is tried once per launch and a repeated
    // prompt goes to the user.
    if (eligible && !snapshot.triedSavedPassword) {
        {
            std::lock_guard lock(m_registrationsLock);
            const auto it = m_registrations.find(token);
            if (it != m_registrations.end())
                it->second.triedSavedPassword = true;
        }
        try {
            if (std::optional<QString> saved = m_keychain.password(account)) {
                rememberGiven(token, Secret{account, label, request.prompt, *saved});
                return saved;
            }
        } catch (const OVError&) {
            // An unreadable keyring counts as nothing saved: ask instead.
        }
    }
    // Saving is offered only when eligible, the session allows it and the sign-in can be seen;
    // isRetry uses the flag from the snapshot, so it is true only when this request found the
    // keychain already tried.
    const AskpassQuestion question{kind, request.prompt, context.sessionName,
                                   eligible && context.canSavePassword && canSeeSignIn(context),
                                   eligible && snapshot.triedSavedPassword};
    const std::optional<AskpassAnswer> answer = askToSignIn(snapshot, question);
    if (!answer)
        return std::nullopt;
    // Only a prompt about the session's own login may be stored as its password,
    // and only once the server has taken it.
    if (answer->save && question.offerSave)
        keepUntilSignedIn(token, Secret{account, label, request.prompt, answer->value});
    return answer->value;
}

std::optional<QString> AskpassBroker::answerPassphrase(const QString& token, const Registration& snapshot,
                                                       const AskpassRequest& request, const AskpassPromptKind& kind,
                                                       const QString& keyPath)
{
    // Each key file gets its own keychain try per launch, tracked by path.
    const bool tried = snapshot.triedSavedPassphrases.contains(keyPath);
    const QString account = KeychainStore::keyAccount(keyPath);
    const QString label = QStringLiteral("Orvalis: key ") + keyPath;
    // Runs without an eligibility check: any repeat of this key's prompt counts as a refusal.
    forgetRefused(token, account, request.prompt);
    if (!tried) {
        {
            std::lock_guard lock(m_registrationsLock);
            const auto it = m_registrations.find(token);
            if (it != m_registrations.end())
                it->second.triedSavedPassphrases.insert(keyPath);
        }
        try {
            if (std::optional<QString> saved = m_keychain.password(account)) {
                rememberGiven(token, Secret{account, label, request.prompt, *saved});
                return saved;
            }
        } catch (const OVError&) {
        }
    }
    // Unlike passwords, saving a passphrase depends only on the sign-in being visible, not on
    // canSavePassword.
    const AskpassQuestion question{kind, request.prompt, snapshot.context.sessionName, canSeeSignIn(snapshot.context),
                                   tried};
    const std::optional<AskpassAnswer> answer = askToSignIn(snapshot, question);
    if (!answer)
        return std::nullopt;
    if (answer->save)
        keepUntilSignedIn(token, Secret{account, label, request.prompt, answer->value});
    return answer->value;
}

void AskpassBroker::stop()
{
    // Taken out under the lock and stopped outside it, so a second call finds null and does
    // nothing.
    std::unique_ptr<UnixSocketServer> server;
    {
        std::lock_guard lock(m_serverLock);
        server = std::move(m_server);
    }
    if (server)
        server->stop();
}
