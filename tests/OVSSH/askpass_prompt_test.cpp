/*
 * Table-driven tests of AskpassPrompt's static helpers: sorting an askpass prompt and its optional
 * hint into a kind, pulling a key path out of a passphrase prompt, reading a user@host target, and
 * deciding whether the session's stored password may be filled in. Each table row pairs an input
 * with the expected result, and a failing row prints its prompt.
 */
#include "OVSSH/AskpassPrompt.h"

#include <gtest/gtest.h>

using K = AskpassPromptKind;

TEST(AskpassPrompt, ClassifyTable)
{
    // An exact lowercase "confirm" or "none" hint overrides the text, but "Confirm" falls to
    // other, and an empty hint classifies by the text. The host-key question beats a trailing
    // "password", a passphrase prompt beats "(password)", and PASSWORD matches in upper case.
    const std::tuple<QString, std::optional<QString>, K> cases[] = {
        {QStringLiteral("root@db's password: "), QStringLiteral("confirm"), K::confirm()},
        {QStringLiteral("Allow use of key?"), QStringLiteral("none"), K::notice()},
        {QStringLiteral("x"), QStringLiteral("Confirm"), K::other()},
        {QStringLiteral("Password:"), QString(), K::password()},
        {QStringLiteral("Are you sure you want to continue connecting (yes/no/[fingerprint])? password"), std::nullopt,
         K::hostKeyConfirmation()},
        {QStringLiteral("Enter passphrase (password) for key '/k':"), std::nullopt,
         K::passphrase(QStringLiteral("/k"))},
        {QStringLiteral("(u@h) PASSWORD:"), std::nullopt, K::password()},
        {QStringLiteral("Verification code:"), std::nullopt, K::other()},
        {QStringLiteral("Enter PIN for authenticator:"), std::nullopt, K::other()},
        {QStringLiteral("Enter passphrase:"), std::nullopt, K::passphrase(std::nullopt)},
    };
    for (const auto& [prompt, hint, kind] : cases)
        EXPECT_EQ(AskpassPrompt::classify(prompt, hint), kind) << prompt.toStdString();
}

TEST(AskpassPrompt, KeyPathTable)
{
    // A quoted path is taken as written, even when relative, and empty quotes give an empty string
    // rather than nullopt. An unquoted path is only accepted when it starts with / or ~, and the
    // "Passphrase For \t" row shows case and tabs don't matter.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {QStringLiteral("Enter passphrase for key '/home/u/.ssh/id_ed25519': "),
         QStringLiteral("/home/u/.ssh/id_ed25519")},
        {QStringLiteral("Enter passphrase for key 'relative/id': "), QStringLiteral("relative/id")},
        {QStringLiteral("Enter passphrase for key '': "), QString()},
        {QStringLiteral("Enter passphrase for key /abs/id: "), QStringLiteral("/abs/id")},
        {QStringLiteral("Passphrase For \t~/id:"), QStringLiteral("~/id")},
        {QStringLiteral("Enter passphrase for key rel/id:"), std::nullopt},
        {QStringLiteral("Enter passphrase:"), std::nullopt},
    };
    for (const auto& [prompt, path] : cases)
        EXPECT_EQ(AskpassPrompt::keyPath(prompt), path) << prompt.toStdString();
}

TEST(AskpassPrompt, MentionedTargetTable)
{
    using T = MentionedTarget;
    // The user is split off at the last '@', so "a@b@db1" gives user "a@b". A bare host gives no
    // user, and nothing before "'s" gives no target at all.
    const std::pair<QString, std::optional<T>> cases[] = {
        {QStringLiteral("(deploy@db1) Password: "), T{QStringLiteral("deploy"), QStringLiteral("db1")}},
        {QStringLiteral("deploy@db1's password: "), T{QStringLiteral("deploy"), QStringLiteral("db1")}},
        {QStringLiteral("a@b@db1's password: "), T{QStringLiteral("a@b"), QStringLiteral("db1")}},
        {QStringLiteral("db1's Password: "), T{std::nullopt, QStringLiteral("db1")}},
        {QStringLiteral("'s password: "), std::nullopt},
        {QStringLiteral("Password: "), std::nullopt},
    };
    for (const auto& [prompt, target] : cases)
        EXPECT_EQ(AskpassPrompt::mentionedTarget(prompt), target) << prompt.toStdString();
}

TEST(AskpassPrompt, AutofillOnlyForTheSessionsOwnLogin)
{
    const QStringList hosts{QStringLiteral("db1"), QStringLiteral("10.0.0.5")};
    const auto user = std::optional<QString>(QStringLiteral("deploy"));
    // A prompt naming no target is filled only when the last flag is false; the next line shows
    // true refuses it.
    EXPECT_TRUE(AskpassPrompt::shouldAutofillPassword(QStringLiteral("Password:"), hosts, user, false));
    EXPECT_FALSE(AskpassPrompt::shouldAutofillPassword(QStringLiteral("Password:"), hosts, user, true));
    EXPECT_FALSE(
        AskpassPrompt::shouldAutofillPassword(QStringLiteral("deploy@bastion's password: "), hosts, user, false));
    // Host comparison ignores case (DB1 matches db1), and a named target that matches is filled
    // even with the flag set.
    EXPECT_TRUE(AskpassPrompt::shouldAutofillPassword(QStringLiteral("(deploy@DB1) Password: "), hosts, user, true));
    EXPECT_FALSE(AskpassPrompt::shouldAutofillPassword(QStringLiteral("root@db1's password: "), hosts, user, false));
    // An empty user string behaves like no user, so any user named for a known host is accepted.
    EXPECT_TRUE(
        AskpassPrompt::shouldAutofillPassword(QStringLiteral("root@db1's password: "), hosts, QString(), false));
    EXPECT_TRUE(AskpassPrompt::shouldAutofillPassword(QStringLiteral("root@10.0.0.5's password: "), hosts, std::nullopt,
                                                      false));
    // A passphrase prompt is not a password prompt and is not filled.
    EXPECT_FALSE(
        AskpassPrompt::shouldAutofillPassword(QStringLiteral("Enter passphrase for key '/k':"), hosts, user, false));
}
