#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// What kind of question ssh asks through askpass.
struct AskpassPromptKind {
    struct Passphrase {
        std::optional<QString> keyPath;  // the key file when the prompt names one
        bool operator==(const Passphrase&) const = default;
    };
    struct Password {
        bool operator==(const Password&) const = default;
    };
    struct HostKeyConfirmation {
        bool operator==(const HostKeyConfirmation&) const = default;
    };
    struct Confirm {
        bool operator==(const Confirm&) const = default;
    };
    struct Notice {
        bool operator==(const Notice&) const = default;
    };
    struct Other {
        bool operator==(const Other&) const = default;
    };

    std::variant<Passphrase, Password, HostKeyConfirmation, Confirm, Notice, Other> value;

    static AskpassPromptKind passphrase(std::optional<QString> keyPath) { return {Passphrase{std::move(keyPath)}}; }
    static AskpassPromptKind password() { return {Password{}}; }
    static AskpassPromptKind hostKeyConfirmation() { return {HostKeyConfirmation{}}; }
    static AskpassPromptKind confirm() { return {Confirm{}}; }
    static AskpassPromptKind notice() { return {Notice{}}; }
    static AskpassPromptKind other() { return {Other{}}; }

    template <typename T>
    bool is() const
    {
        return std::holds_alternative<T>(value);
    }

    bool operator==(const AskpassPromptKind&) const = default;
};

// The user and host a password prompt is about.
struct MentionedTarget {
    std::optional<QString> user;
    QString host;
    bool operator==(const MentionedTarget&) const = default;
};

// Pure text rules over ssh's prompts.
namespace AskpassPrompt {

AskpassPromptKind classify(const QString& prompt, const std::optional<QString>& hint);
std::optional<QString> keyPath(const QString& prompt);
std::optional<MentionedTarget> mentionedTarget(const QString& prompt);
// Whether the saved session password may answer this prompt without asking.
bool shouldAutofillPassword(const QString& prompt, const QStringList& hostCandidates,
                            const std::optional<QString>& user, bool hasJumpHost);

}  // namespace AskpassPrompt
