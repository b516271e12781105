#pragma once

#include "OVPlatform/Core/OVError.h"
#include "OVPlatform/Keychain/SecretBackend.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The saved secrets of the user: session passwords and key passphrases, one
// generic-password item per account, all under one service name (the
// application id). A value: copies share the same backend and may be used from
// any thread.
class KeychainStore {
public:
    // A failed keyring operation. `status` is the backend's code; the description
    // is the backend's message (or "Keychain error <status>" when it has none).
    class KeychainError : public OVError {
    public:
        KeychainError(int status, const QString& message, bool serviceUnavailable);
        int status() const { return m_status; }
        bool serviceUnavailable() const { return m_serviceUnavailable; }

    private:
        int m_status;
        bool m_serviceUnavailable;
    };

    // Uses the desktop's Secret Service.
    explicit KeychainStore(QString service);
    // Uses the given backend (tests).
    KeychainStore(QString service, std::shared_ptr<SecretBackend> backend);

    const QString& service() const { return m_service; }

    // "session:" + the session id in upper-case 8-4-4-4-12 form.
    static QString sessionAccount(const QUuid& id);
    // "key:" + the key file path exactly as given (no expansion).
    static QString keyAccount(const QString& path);

    // The saved text; none when there is no item or its bytes are no valid UTF-8.
    // Throws KeychainError.
    std::optional<QString> password(const QString& account) const;
    // Never throws: every failure, "not found" included, gives false.
    bool hasPassword(const QString& account) const noexcept;
    // Updates the item in place (keeping its label when none is given) or adds it.
    // Throws KeychainError.
    void setPassword(const QString& value, const QString& account, const std::optional<QString>& label = {}) const;
    // Deleting a missing item is no error. Throws KeychainError.
    void deletePassword(const QString& account) const;

private:
    QString m_service;
    std::shared_ptr<SecretBackend> m_backend;
};
