/*
 * Wraps a secret backend so that passwords are kept as UTF-8 items under one service name, with
 * account names built from a "session:" or "key:" prefix. Each call forwards to the backend and
 * turns a SecretBackendError into a KeychainError worded by describe, except hasPassword, which
 * turns any failure into false.
 */
#include "OVStorage/KeychainStore.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/UUIDText.h"
#include "OVStorage/Utf8Validation.h"

namespace {

// The keyring's own message stays as it came; the rest is ours, worded each time
// the error is shown.
SharedWording describe(int status, const QString& message, bool serviceUnavailable)
{
    // An unavailable service always gets our sentence; the backend's message, when there is one,
    // is only appended to it.
    if (serviceUnavailable) {
        return message.isEmpty()
                   ? shareWording(LLater(QStringLiteral("No keyring service (Secret Service) is running.")))
                   : shareWording(
                       LLater(QStringLiteral("No keyring service (Secret Service) is running: %@"), message));
    }
    // The status code is shown only when the backend gave no message.
    if (!message.isEmpty())
        return fixedWording(message);
    return shareWording(LLater(QStringLiteral("Keyring error %@"), status));
}

// Being [[noreturn]] lets callers use it inside a catch block without returning a value
// afterwards.
[[noreturn]] void rethrow(const SecretBackendError& e)
{
    throw KeychainStore::KeychainError(e.status, e.message, e.serviceUnavailable);
}

}  // namespace

KeychainStore::KeychainError::KeychainError(int status, const QString& message, bool serviceUnavailable)
    : OVError(describe(status, message, serviceUnavailable)), m_status(status), m_serviceUnavailable(serviceUnavailable)
{
}

KeychainStore::KeychainStore(QString service) : KeychainStore(std::move(service), makeSecretServiceBackend()) {}

KeychainStore::KeychainStore(QString service, std::shared_ptr<SecretBackend> backend)
    : m_service(std::move(service)), m_backend(std::move(backend))
{
}

QString KeychainStore::sessionAccount(const QUuid& id)
{
    return QStringLiteral("session:") + UUIDText::format(id);
}

QString KeychainStore::keyAccount(const QString& path)
{
    return QStringLiteral("key:") + path;
}

std::optional<QString> KeychainStore::password(const QString& account) const
{
    std::optional<QByteArray> bytes;
    try {
        bytes = m_backend->lookup(m_service, account);
    } catch (const SecretBackendError& e) {
        rethrow(e);
    }
    if (!bytes)
        return std::nullopt;
    // Bytes that are not valid UTF-8 read as no item, so the caller cannot tell them apart from a
    // missing one.
    if (!isValidUtf8(*bytes))
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

bool KeychainStore::hasPassword(const QString& account) const noexcept
{
    try {
        // Every exception, not only SecretBackendError, becomes false here, so false also covers a
        // failed look-up.
        return m_backend->exists(m_service, account);
    } catch (...) {
        return false;
    }
}

void KeychainStore::setPassword(const QString& value, const QString& account, const std::optional<QString>& label) const
{
    const QByteArray secret = value.toUtf8();
    try {
        // A false result means there was no item to update, so a new one is added.
        if (m_backend->update(m_service, account, secret, label))
            return;
        // The Secret Service needs a label on every item; the account names it
        // when the caller gives none.
        m_backend->add(m_service, account, secret, label.value_or(account));
    } catch (const SecretBackendError& e) {
        rethrow(e);
    }
}

void KeychainStore::deletePassword(const QString& account) const
{
    try {
        m_backend->remove(m_service, account);
    } catch (const SecretBackendError& e) {
        rethrow(e);
    }
}
