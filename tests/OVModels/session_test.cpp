/*
 * Tests the Session value type: how it builds its connection target, falls back from a blank name,
 * matches search text, parses quick-connect text and compares copies, plus the exact raw values of
 * its enumerations. makeSession builds each fixture with a fresh id and the current UTC time, so
 * separately built sessions differ even with equal fields. Each table test runs every case through
 * one loop and prints the case's text on failure.
 */
#include "OVModels/Session.h"

#include <gtest/gtest.h>

namespace {

// Each call draws a new random UUID and stamps the current UTC time, so comparing two sessions
// only makes sense between copies of one call's result.
Session makeSession(QString name, QString host, std::optional<qint64> port = {}, std::optional<QString> user = {})
{
    Session s;
    s.id = QUuid::createUuid();
    s.name = std::move(name);
    s.host = std::move(host);
    s.port = port;
    s.user = std::move(user);
    s.createdAt = QDateTime::currentDateTimeUtc();
    return s;
}

}  // namespace

TEST(Session, TargetBracketsAnIPv6HostOnlyWhenAPortFollows)
{
    struct Case {
        std::optional<QString> user;
        QString host;
        std::optional<qint64> port;
        QString expected;
    };
    // Brackets appear only when a port follows an IPv6 host, as in the first case,
    // root@[fe80::1]:2222. An empty but present user, as in the third case, adds no "@", and the
    // last case shows that the target keeps the spaces of user and host as they are.
    const Case cases[] = {
        {QStringLiteral("root"), QStringLiteral("fe80::1"), 2222, QStringLiteral("root@[fe80::1]:2222")},
        {std::nullopt, QStringLiteral("fe80::1"), std::nullopt, QStringLiteral("fe80::1")},
        {QString(), QStringLiteral("db"), 22, QStringLiteral("db:22")},
        {std::nullopt, QStringLiteral("db1"), std::nullopt, QStringLiteral("db1")},
        {std::nullopt, QStringLiteral("db1"), 2200, QStringLiteral("db1:2200")},
        {std::nullopt, QStringLiteral("::1"), 22, QStringLiteral("[::1]:22")},
        {QStringLiteral(" a "), QStringLiteral(" h "), std::nullopt, QStringLiteral(" a @ h ")},
    };
    for (const Case& c : cases) {
        // The name is left empty because the target is built from user, host and port alone.
        const Session s = makeSession({}, c.host, c.port, c.user);
        EXPECT_EQ(s.target(), c.expected) << c.expected.toStdString();
    }
}

TEST(Session, DisplayNameTrimsSpacesAndTabsButNotLineBreaks)
{
    // Space, tab and no-break space all count as blank, so the name is ignored and the display
    // name falls back to the target, db1:22.
    EXPECT_EQ(makeSession(QStringLiteral(" \t \u00A0"), QStringLiteral("db1"), 22).displayName(),
              QStringLiteral("db1:22"));
    EXPECT_EQ(makeSession(QStringLiteral("  web  "), QStringLiteral("h")).displayName(), QStringLiteral("web"));
    // A line break is not trimmed, so the name "\n" is shown as it is.
    EXPECT_EQ(makeSession(QStringLiteral("\n"), QStringLiteral("h")).displayName(), QStringLiteral("\n"));
}

TEST(Session, MatchesSearchesNameHostUserNotesAndJumpHostOnly)
{
    Session s = makeSession(QStringLiteral("Prod"), QStringLiteral("db.example.org"), 2222, QStringLiteral("deploy"));
    s.notes = QStringLiteral("primary база данных");
    s.jumpHost = QStringLiteral("bastion");
    s.extraOptions = QStringLiteral("-o Compression=yes");
    s.auth = AuthMethod::publicKey(QStringLiteral("~/.ssh/id_work"));

    // A query of only spaces matches any session.
    EXPECT_TRUE(s.matches(QStringLiteral("   ")));
    EXPECT_TRUE(s.matches(QStringLiteral("PRIMARY")));
    EXPECT_TRUE(s.matches(QStringLiteral("БАЗА")));  // Cyrillic folds case too
    // The query is trimmed of spaces and tabs before it is compared.
    EXPECT_TRUE(s.matches(QStringLiteral(" \tdeploy ")));
    EXPECT_TRUE(s.matches(QStringLiteral("Bastion")));
    EXPECT_TRUE(s.matches(QStringLiteral("EXAMPLE")));
    // The port, the extra options and the key path are not searched, even though each one holds
    // the query text.
    EXPECT_FALSE(s.matches(QStringLiteral("Compression")));  // extra options are not searched
    EXPECT_FALSE(s.matches(QStringLiteral("2222")));
    EXPECT_FALSE(s.matches(QStringLiteral("id_work")));
}

TEST(Session, QuickConnectAcceptsTheUsualForms)
{
    struct Case {
        QString text;
        std::optional<QString> user;
        QString host;
        std::optional<qint64> port;
    };
    // The scheme is read whatever its case and a trailing slash is dropped. The last "@" splits
    // user from host, so "a@b@host" gives user "a@b". A "+" before the port is accepted,
    // surrounding whitespace and line breaks are trimmed, and 65535 is accepted as a port.
    const Case cases[] = {
        {QStringLiteral("ssh://Admin@db1:2222/"), QStringLiteral("Admin"), QStringLiteral("db1"), 2222},
        {QStringLiteral("SSH://host"), std::nullopt, QStringLiteral("host"), std::nullopt},
        {QStringLiteral("user@[fe80::1]:22"), QStringLiteral("user"), QStringLiteral("fe80::1"), 22},
        {QStringLiteral("[fe80::1]"), std::nullopt, QStringLiteral("fe80::1"), std::nullopt},
        {QStringLiteral("fe80::1"), std::nullopt, QStringLiteral("fe80::1"), std::nullopt},
        {QStringLiteral("a@b@host"), QStringLiteral("a@b"), QStringLiteral("host"), std::nullopt},
        {QStringLiteral("host:+22"), std::nullopt, QStringLiteral("host"), 22},
        {QStringLiteral("  \n root@web.example.org:65535\t"), QStringLiteral("root"), QStringLiteral("web.example.org"),
         65535},
    };
    for (const Case& c : cases) {
        const std::optional<Session> s = Session::parseQuickConnect(c.text);
        ASSERT_TRUE(s.has_value()) << c.text.toStdString();
        EXPECT_EQ(s->user, c.user) << c.text.toStdString();
        EXPECT_EQ(s->host, c.host) << c.text.toStdString();
        EXPECT_EQ(s->port, c.port) << c.text.toStdString();
        // Besides the address, a parsed session gets a fresh id, system auth, no name, none of the
        // optional extras and a creation time within five seconds of now.
        EXPECT_FALSE(s->id.isNull());
        EXPECT_EQ(s->auth, AuthMethod::system());
        EXPECT_TRUE(s->name.isEmpty());
        EXPECT_FALSE(s->folderID || s->color || s->icon || s->jumpHost || s->lastConnectedAt);
        EXPECT_LE(qAbs(s->createdAt.secsTo(QDateTime::currentDateTimeUtc())), 5);
    }
}

TEST(Session, QuickConnectRejectsMalformedAndDangerousText)
{
    // Rejected forms include an empty user or port, ports outside 1 to 65535 or too big for an
    // integer, a non-digit port, and a host or whole text starting with "-". Whitespace inside the
    // host, unbalanced or empty brackets and text after "]" other than a port are also refused.
    const QString rejected[] = {
        QString(),
        QStringLiteral("ssh://"),
        QStringLiteral("@host"),
        QStringLiteral("host:"),
        QStringLiteral("host:0"),
        QStringLiteral("host:65536"),
        QStringLiteral("host:-22"),
        QStringLiteral("host:ssh"),
        QStringLiteral("host:99999999999999999999"),
        QStringLiteral("-oProxyCommand=x"),
        QStringLiteral("user@-host"),
        QStringLiteral("my host"),
        QStringLiteral("my\u00A0host"),
        QStringLiteral("[::1"),
        QStringLiteral("[::1]x"),
        QStringLiteral("[::1]:"),
        QStringLiteral("[]"),
        QStringLiteral("host:２２"),  // full-width digits are not a port
    };
    for (const QString& text : rejected)
        EXPECT_FALSE(Session::parseQuickConnect(text).has_value()) << text.toStdString();
}

TEST(SessionValues, EnumerationsReadOnlyTheirExactRawValues)
{
    // Raw values are matched exactly: "PublicKey" differs from "publicKey" only in case and still
    // gives no kind. Two public keys with different paths compare unequal.
    EXPECT_EQ(AuthMethod::publicKey(QStringLiteral("k")).kind(), AuthMethod::Kind::publicKey);
    EXPECT_EQ(AuthMethod::kindFromRawValue(u"publicKey"), AuthMethod::Kind::publicKey);
    EXPECT_FALSE(AuthMethod::kindFromRawValue(u"PublicKey"));
    EXPECT_NE(AuthMethod::publicKey(QStringLiteral("a")), AuthMethod::publicKey(QStringLiteral("b")));

    // The round trip covers all eleven colours, and lookup again rejects a value that differs only
    // in case.
    ASSERT_EQ(SessionColors::all().size(), 11u);
    for (SessionColor c : SessionColors::all())
        EXPECT_EQ(SessionColors::fromRawValue(SessionColors::rawValue(c)), c);
    EXPECT_EQ(SessionColors::rawValue(SessionColors::all().back()), QStringLiteral("gray"));
    EXPECT_FALSE(SessionColors::fromRawValue(u"Red"));
}

// Equality includes lastConnectedAt and createdAt down to the millisecond, so a one-millisecond
// shift makes the copies unequal.
TEST(SessionValues, CopiesAreIndependentAndEqualityCoversTheDates)
{
    const Session a = makeSession(QStringLiteral("a"), QStringLiteral("h"));
    Session b = a;
    EXPECT_EQ(a, b);
    b.lastConnectedAt = a.createdAt;
    EXPECT_NE(a, b);
    b = a;
    b.createdAt = a.createdAt.addMSecs(1);
    EXPECT_NE(a, b);
}
