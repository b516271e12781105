/*
 * Text rules over ssh's askpass prompts. classify sorts a prompt by the hint and then by keywords.
 * keyPath pulls a key file out of a passphrase prompt, and mentionedTarget finds the user and host
 * a password prompt names. shouldAutofillPassword combines classify and mentionedTarget to decide
 * whether the saved session password may answer.
 */
#include "OVSSH/AskpassPrompt.h"

#include "OVPlatform/Core/TextTrim.h"

namespace AskpassPrompt {

AskpassPromptKind classify(const QString& prompt, const std::optional<QString>& hint)
{
    // Hints win over the text; among keywords, host key wording is checked before passphrase, and
    // passphrase before password.
    if (hint && *hint == QLatin1String("confirm"))
        return AskpassPromptKind::confirm();
    if (hint && *hint == QLatin1String("none"))
        return AskpassPromptKind::notice();
    const QString lower = prompt.toLower();
    if (lower.contains(QLatin1String("(yes/no")) || lower.contains(QLatin1String("continue connecting")))
        return AskpassPromptKind::hostKeyConfirmation();
    if (lower.contains(QLatin1String("passphrase")))
        return AskpassPromptKind::passphrase(keyPath(prompt));
    if (lower.contains(QLatin1String("password")))
        return AskpassPromptKind::password();
    return AskpassPromptKind::other();
}

std::optional<QString> keyPath(const QString& prompt)
{
    // Quoted form first: "Enter passphrase for key '/home/u/.ssh/id': " yields /home/u/.ssh/id.
    const qsizetype first = prompt.indexOf(QLatin1Char('\''));
    if (first >= 0) {
        const qsizetype second = prompt.indexOf(QLatin1Char('\''), first + 1);
        if (second >= 0)
            return prompt.mid(first + 1, second - first - 1);
    }
    const QLatin1String marker("passphrase for ");
    const qsizetype at = prompt.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    // Unquoted form: "Enter passphrase for key ~/.ssh/id:" leaves "key ~/.ssh/id:", then
    // "~/.ssh/id"; only paths starting with / or ~ are accepted.
    QString rest = TextTrim::spacesAndTabs(prompt.mid(at + marker.size()));
    if (rest.startsWith(QLatin1String("key ")))
        rest = rest.mid(4);
    if (rest.endsWith(QLatin1Char(':')))
        rest.chop(1);
    rest = TextTrim::spacesAndTabs(rest);
    if (rest.startsWith(QLatin1Char('/')) || rest.startsWith(QLatin1Char('~')))
        return rest;
    return std::nullopt;
}

std::optional<MentionedTarget> mentionedTarget(const QString& prompt)
{
    QString candidate;
    const qsizetype close = prompt.indexOf(QLatin1Char(')'));
    // Either "(user@host) Password:" or "user@host's password:"; the last '@' splits, so "a@b@h"
    // gives user "a@b" and host "h".
    if (prompt.startsWith(QLatin1Char('(')) && close >= 0) {
        candidate = prompt.mid(1, close - 1);
    } else {
        const qsizetype at = prompt.indexOf(QLatin1String("'s password"), 0, Qt::CaseInsensitive);
        if (at < 0)
            return std::nullopt;
        candidate = prompt.left(at);
    }
    if (candidate.isEmpty())
        return std::nullopt;
    const qsizetype sign = candidate.lastIndexOf(QLatin1Char('@'));
    if (sign < 0)
        return MentionedTarget{std::nullopt, candidate};
    return MentionedTarget{candidate.left(sign), candidate.mid(sign + 1)};
}

bool shouldAutofillPassword(const QString& prompt, const QStringList& hostCandidates,
                            const std::optional<QString>& user, bool hasJumpHost)
{
    if (!classify(prompt, std::nullopt).is<AskpassPromptKind::Password>())
        return false;
    const std::optional<MentionedTarget> target = mentionedTarget(prompt);
    // A prompt naming no host is trusted only when the session has no jump host.
    if (!target)
        return !hasJumpHost;
    bool hostMatches = false;
    for (const QString& candidate : hostCandidates) {
        if (candidate.compare(target->host, Qt::CaseInsensitive) == 0) {
            hostMatches = true;
            break;
        }
    }
    if (!hostMatches)
        return false;
    // A missing user on either side, or an empty session user, is not a mismatch.
    if (!target->user || !user || user->isEmpty())
        return true;
    return *target->user == *user;
}

}  // namespace AskpassPrompt
