#pragma once

#include <QString>

#include <array>
#include <optional>
#include <variant>

// How ssh signs in for a session: left to ssh's configuration and agent, with one
// private key file, or with a password. A plain value: copies are independent and
// compare case and key path.
struct AuthMethod {
    // The payload-free case, in the order the session editor lists them. The raw
    // values ("system", "publicKey", "password") are what "sessions.json" holds.
    enum class Kind { system, publicKey, password };

    struct System {
        bool operator==(const System&) const = default;
    };
    struct PublicKey {
        QString path;
        bool operator==(const PublicKey&) const = default;
    };
    struct Password {
        bool operator==(const Password&) const = default;
    };

    std::variant<System, PublicKey, Password> value;

    static AuthMethod system() { return AuthMethod{System{}}; }
    static AuthMethod publicKey(QString path) { return AuthMethod{PublicKey{std::move(path)}}; }
    static AuthMethod password() { return AuthMethod{Password{}}; }

    Kind kind() const;
    bool isPublicKey() const { return std::holds_alternative<PublicKey>(value); }
    bool isPassword() const { return std::holds_alternative<Password>(value); }
    // The key file path of a publicKey method (possibly empty); absent otherwise.
    std::optional<QString> keyPath() const;

    bool operator==(const AuthMethod&) const = default;

    static QString rawValue(Kind kind);
    // Exactly "system", "publicKey" or "password" (case-sensitive); anything else
    // gives no kind.
    static std::optional<Kind> kindFromRawValue(QStringView raw);
    static const std::array<Kind, 3>& allKinds();
};
