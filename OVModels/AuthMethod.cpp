/*
 * Maps the sign-in variant to its payload-free kind, and converts between kinds and the raw
 * strings stored in files.
 */
#include "OVModels/AuthMethod.h"

AuthMethod::Kind AuthMethod::kind() const
{
    // Index 1 is PublicKey and 2 is Password, following the variant's order; index 0 and any other
    // index read as system.
    switch (value.index()) {
    case 1:
        return Kind::publicKey;
    case 2:
        return Kind::password;
    default:
        return Kind::system;
    }
}

std::optional<QString> AuthMethod::keyPath() const
{
    if (const auto* key = std::get_if<PublicKey>(&value))
        return key->path;
    return std::nullopt;
}

QString AuthMethod::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::publicKey:
        return QStringLiteral("publicKey");
    case Kind::password:
        return QStringLiteral("password");
    case Kind::system:
        break;
    }
    return QStringLiteral("system");
}

std::optional<AuthMethod::Kind> AuthMethod::kindFromRawValue(QStringView raw)
{
    // Linear scan over the three kinds with an exact, case-sensitive comparison.
    for (Kind kind : allKinds()) {
        if (raw == rawValue(kind))
            return kind;
    }
    return std::nullopt;
}

const std::array<AuthMethod::Kind, 3>& AuthMethod::allKinds()
{
    static const std::array<Kind, 3> kinds{Kind::system, Kind::publicKey, Kind::password};
    return kinds;
}
