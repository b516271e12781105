/*
 * Keeps (service, account) items in a QHash behind one mutex, so that the SecretBackend calls may
 * come from several threads. Each interface call takes the lock and throws the configured
 * SecretBackendError, if one is set, before touching the map. `item` and `count` let tests inspect
 * the store and never throw.
 */
#include "OVPlatform/Keychain/MemorySecretBackend.h"

std::optional<QByteArray> MemorySecretBackend::lookup(const QString& service, const QString& account)
{
    std::lock_guard guard(m_lock);
    throwIfFailing();
    const auto it = m_items.constFind({service, account});
    if (it == m_items.cend())
        return std::nullopt;
    return it->secret;
}

bool MemorySecretBackend::exists(const QString& service, const QString& account)
{
    std::lock_guard guard(m_lock);
    throwIfFailing();
    return m_items.contains({service, account});
}

bool MemorySecretBackend::update(const QString& service, const QString& account, const QByteArray& secret,
                                 const std::optional<QString>& label)
{
    std::lock_guard guard(m_lock);
    throwIfFailing();
    const auto it = m_items.find({service, account});
    if (it == m_items.end())
        return false;
    it->secret = secret;
    // With no label given, the old one stays. An empty string given as the label clears it.
    if (label)
        it->label = *label;
    return true;
}

void MemorySecretBackend::add(const QString& service, const QString& account, const QByteArray& secret,
                              const QString& label)
{
    std::lock_guard guard(m_lock);
    throwIfFailing();
    // insert replaces an existing item with the same key, secret and label both, instead of
    // failing.
    m_items.insert({service, account}, Item{secret, label});
}

bool MemorySecretBackend::remove(const QString& service, const QString& account)
{
    std::lock_guard guard(m_lock);
    throwIfFailing();
    return m_items.remove({service, account}) > 0;
}

std::optional<MemorySecretBackend::Item> MemorySecretBackend::item(const QString& service, const QString& account) const
{
    std::lock_guard guard(m_lock);
    const auto it = m_items.constFind({service, account});
    if (it == m_items.cend())
        return std::nullopt;
    return *it;
}

qsizetype MemorySecretBackend::count() const
{
    std::lock_guard guard(m_lock);
    return m_items.size();
}

// nullopt clears the failure, so calls succeed again.
void MemorySecretBackend::setFailure(std::optional<SecretBackendError> failure)
{
    std::lock_guard guard(m_lock);
    m_failure = std::move(failure);
}

// Called with m_lock held. It throws a copy of the stored error.
void MemorySecretBackend::throwIfFailing() const
{
    if (m_failure)
        throw *m_failure;
}
