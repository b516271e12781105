#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// One generic-password item store, addressed by (service, account). The
// application uses the Secret Service through libsecret; tests of other modules
// may plug in MemorySecretBackend. Every call is synchronous and may run on any
// thread. Failures throw SecretBackendError.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;

    // The stored bytes, or none when no item exists.
    virtual std::optional<QByteArray> lookup(const QString& service, const QString& account) = 0;
    // Whether an item exists, without unlocking anything or reading its secret.
    virtual bool exists(const QString& service, const QString& account) = 0;
    // Replaces the secret of an existing item (and its label when one is given);
    // false when there is no such item.
    virtual bool update(const QString& service, const QString& account, const QByteArray& secret,
                        const std::optional<QString>& label) = 0;
    // Adds a new item.
    virtual void add(const QString& service, const QString& account, const QByteArray& secret,
                     const QString& label) = 0;
    // Removes the item; false when there was none.
    virtual bool remove(const QString& service, const QString& account) = 0;
};

// A failure of the secret store: a status code (the backend's own error code) and
// the backend's message.
struct SecretBackendError {
    int status = 0;
    QString message;
    bool serviceUnavailable = false;  // no Secret Service reachable on the session bus
};

// The Secret Service of the desktop session (GNOME Keyring, KWallet) via
// libsecret. There is deliberately no plain-text fallback: without a Secret
// Service every call fails.
std::shared_ptr<SecretBackend> makeSecretServiceBackend();
