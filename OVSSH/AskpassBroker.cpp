#include "OVSSH/AskpassBroker.h"

#include "OVAskpassProtocol/AskpassCodec.h"
#include "OVSSH/UnixSocketServer.h"

#include <sys/random.h>

#include <cerrno>

AskpassBroker::AskpassBroker(QString socketPath, KeychainStore keychain, Presenter present)
    : m_socketPath(std::move(socketPath)), m_keychain(std::move(keychain)), m_present(std::move(present))
{
}

AskpassBroker::~AskpassBroker()
{
    stop();
}

std::shared_ptr<AskpassBroker> AskpassBroker::create(const QString& socketPath, KeychainStore keychain,
                                                     Presenter present)
{
    std::shared_ptr<AskpassBroker> broker(new AskpassBroker(socketPath, std::move(keychain), std::move(present)));
    // The handler holds the broker weakly: a request after the broker is gone is
    // refused, never answered from a dead object.
    std::weak_ptr<AskpassBroker> weak = broker;
    auto server = std::make_unique<UnixSocketServer>(socketPath, [weak](const QByteArray& bytes) {
        if (std::shared_ptr<AskpassBroker> strong = weak.lock())
            return strong->handleLine(bytes);
        return AskpassCodec::encodeLine(AskpassResponse{});
    });
    std::lock_guard lock(broker->m_serverLock);
    broker->m_server = std::move(server);
    return broker;
}

QString AskpassBroker::registerLaunch(const AskpassContext& context, std::shared_ptr<SignInProcess> process)
{
    unsigned char bytes[24];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw AskpassTokenError(QStringLiteral("No random bytes for an askpass token"));
        }
        filled += static_cast<size_t>(n);
    }
    const QString token = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toBase64());
    std::lock_guard lock(m_registrationsLock);
    m_registrations[token] = Registration{context, false, {}, std::move(process)};
    return token;
}

void AskpassBroker::unregisterLaunch(const QString& token)
{
    std::lock_guard lock(m_registrationsLock);
    m_registrations.erase(token);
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
        response = handle(AskpassCodec::decodeRequest(line));
    } catch (const AskpassCodecError&) {
        response = AskpassResponse{};
    }
    return AskpassCodec::encodeLine(response);
}

std::optional<AskpassAnswer> AskpassBroker::ask(const AskpassQuestion& question)
{
    if (!m_present)
        return std::nullopt;
    return m_present(question);
}

std::optional<AskpassAnswer> AskpassBroker::askToSignIn(const Registration& snapshot, const AskpassQuestion& question)
{
    std::optional<AskpassAnswer> answer = ask(question);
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
        snapshot = it->second;
    }
    // Cancelled: whatever still asks is on its way out and gets no question.
    if (snapshot.process && snapshot.process->isCancelled())
        return AskpassResponse{};
    const AskpassPromptKind kind = AskpassPrompt::classify(request.prompt, request.hint);
    const AskpassQuestion plain{kind, request.prompt, snapshot.context.sessionName, false, false};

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
        return AskpassResponse{answer ? QStringLiteral("yes") : QStringLiteral("no")};
    }
    if (kind.is<AskpassPromptKind::Confirm>()) {
        const auto answer = ask(plain);
        return AskpassResponse{answer ? std::optional<QString>(QString()) : std::nullopt};
    }
    if (kind.is<AskpassPromptKind::Notice>()) {
        ask(plain);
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
    const bool eligible = AskpassPrompt::shouldAutofillPassword(request.prompt, context.hostCandidates, context.user,
                                                                context.hasJumpHost);
    const QString account = KeychainStore::sessionAccount(context.sessionID);
    if (eligible && !snapshot.triedSavedPassword) {
        {
            std::lock_guard lock(m_registrationsLock);
            const auto it = m_registrations.find(token);
            if (it != m_registrations.end())
                it->second.triedSavedPassword = true;
        }
        try {
            if (std::optional<QString> saved = m_keychain.password(account))
                return saved;
        } catch (const OVError&) {
            // An unreadable keyring counts as nothing saved: ask instead.
        }
    }
    const AskpassQuestion question{kind, request.prompt, context.sessionName, eligible && context.canSavePassword,
                                   eligible && snapshot.triedSavedPassword};
    const std::optional<AskpassAnswer> answer = askToSignIn(snapshot, question);
    if (!answer)
        return std::nullopt;
    // Only a prompt about the session's own login may be stored as its password.
    if (answer->save && question.offerSave) {
        try {
            m_keychain.setPassword(answer->value, account, QStringLiteral("Orvalis: ") + context.sessionName);
        } catch (const OVError&) {
            // Saving is a convenience; ssh still gets the typed value.
        }
    }
    return answer->value;
}

std::optional<QString> AskpassBroker::answerPassphrase(const QString& token, const Registration& snapshot,
                                                       const AskpassRequest& request, const AskpassPromptKind& kind,
                                                       const QString& keyPath)
{
    const bool tried = snapshot.triedSavedPassphrases.contains(keyPath);
    const QString account = KeychainStore::keyAccount(keyPath);
    if (!tried) {
        {
            std::lock_guard lock(m_registrationsLock);
            const auto it = m_registrations.find(token);
            if (it != m_registrations.end())
                it->second.triedSavedPassphrases.insert(keyPath);
        }
        try {
            if (std::optional<QString> saved = m_keychain.password(account))
                return saved;
        } catch (const OVError&) {
        }
    }
    const AskpassQuestion question{kind, request.prompt, snapshot.context.sessionName, true, tried};
    const std::optional<AskpassAnswer> answer = askToSignIn(snapshot, question);
    if (!answer)
        return std::nullopt;
    if (answer->save) {
        try {
            m_keychain.setPassword(answer->value, account, QStringLiteral("Orvalis: key ") + keyPath);
        } catch (const OVError&) {
        }
    }
    return answer->value;
}

void AskpassBroker::stop()
{
    std::unique_ptr<UnixSocketServer> server;
    {
        std::lock_guard lock(m_serverLock);
        server = std::move(m_server);
    }
    if (server)
        server->stop();
}
