#pragma once

#include "OVPlatform/Keychain/SecretBackend.h"

#include <QHash>
#include <QPair>

#include <mutex>

// An in-process item store for tests of code that uses the keychain (the askpass
// broker, library editing). Never used by the application: secrets it holds live
// only in this process's memory. `failWith` makes every call fail, to test error
// paths.
class MemorySecretBackend : public SecretBackend {
public:
    struct Item {
        QByteArray secret;
        QString label;
    };

    std::optional<QByteArray> lookup(const QString& service, const QString& account) override;
    bool exists(const QString& service, const QString& account) override;
    bool update(const QString& service, const QString& account, const QByteArray& secret,
                const std::optional<QString>& label) override;
    void add(const QString& service, const QString& account, const QByteArray& secret, const QString& label) override;
    bool remove(const QString& service, const QString& account) override;

    std::optional<Item> item(const QString& service, const QString& account) const;
    qsizetype count() const;
    void setFailure(std::optional<SecretBackendError> failure);

private:
    void throwIfFailing() const;

    mutable std::mutex m_lock;
    QHash<QPair<QString, QString>, Item> m_items;
    std::optional<SecretBackendError> m_failure;
};
