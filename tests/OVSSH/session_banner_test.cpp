/*
 * Tests the card shown when an ssh session opens. It checks the frame width and alignment, and
 * that the frame is dropped below 56 columns. Overlong rows are cut with an ellipsis inside the
 * border. It also checks that the destination, note and rows come from the session, the optional
 * resolved ssh config and the context flags.
 */
#include "OVSSH/SessionBanner.h"

#include "OVSSH/BannerText.h"

#include <gtest/gtest.h>

namespace {

// Host has padding on both sides so the tests see it trimmed in "deploy@db1".
Session session()
{
    Session s;
    s.id = QUuid::createUuid();
    s.host = QStringLiteral(" db1 ");
    s.user = QStringLiteral("deploy");
    return s;
}

// Every render must end with a blank line; that final CR LF pair is stripped before splitting.
QStringList lines(const QString& rendered)
{
    EXPECT_TRUE(rendered.endsWith(QStringLiteral("\r\n\r\n")));
    return rendered.chopped(4).split(QStringLiteral("\r\n"));
}

// Returns nullptr when the card has no row with that label; callers dereference it only where the
// row must exist.
const SessionBanner::Row* row(const SessionBanner& banner, const QString& label)
{
    for (const auto& r : banner.rows)
        if (r.label == label)
            return &r;
    return nullptr;
}

}  // namespace

TEST(SessionBanner, FramedBoxIsAlignedAndAtLeast49Wide)
{
    const SessionBanner banner(session(), SessionBanner::Context(QStringLiteral("1.0"), std::nullopt));
    // At 56, 80 and 200 columns the box stays 49 wide because its content fits; it does not
    // stretch to the terminal.
    for (int columns : {56, 80, 200}) {
        const QStringList out = lines(banner.render(columns, false));
        EXPECT_TRUE(out.first().startsWith(QStringLiteral(" ╭─ Orvalis 1.0 ─")));
        EXPECT_TRUE(out.last().startsWith(QStringLiteral(" ╰─")));
        for (const QString& line : out)
            EXPECT_EQ(BannerText::length(line), 49) << line.toStdString();
        // Worked numbers: " │ ▸ deploy@db1" is 15 characters and " │" is 2, so the row is padded
        // with 49 − 15 − 2 = 32 spaces.
        EXPECT_EQ(out[2],
                  QStringLiteral(" │ ▸ deploy@db1") + QString(49 - 15 - 2, QLatin1Char(' ')) + QStringLiteral(" │"));
    }
    const QString colored = banner.render(80, true);
    // With colour on, the destination is wrapped in bold.
    EXPECT_TRUE(colored.contains(QStringLiteral("\x1b[1mdeploy@db1\x1b[0m")));
    EXPECT_FALSE(banner.render(80, false).contains(QChar(0x1b)));
}

TEST(SessionBanner, NarrowTerminalGetsNoFrame)
{
    const SessionBanner banner(session(), SessionBanner::Context(QStringLiteral("1.0"), std::nullopt));
    // 55 columns is one below the narrowest framed width tested above, so the card comes out
    // unframed with a bold title line.
    const QStringList out = lines(banner.render(55, true));
    EXPECT_EQ(out.first(), QStringLiteral("\x1b[1mOrvalis 1.0\x1b[0m"));
    EXPECT_FALSE(banner.render(55, false).contains(QStringLiteral("╭")));
}

TEST(SessionBanner, OverlongRowIsCutWithAnEllipsisInsideTheBorder)
{
    Session s = session();
    // The jump host's surrounding spaces are trimmed before it goes into the Route row.
    s.jumpHost = QStringLiteral("  a-very-long-jump-host-name.example.internal.corp:2222  ");
    const SessionBanner banner(s, SessionBanner::Context(QStringLiteral("1.0"), std::nullopt));
    EXPECT_EQ(row(banner, QStringLiteral("Route"))->value,
              QStringLiteral("through a-very-long-jump-host-name.example.internal.corp:2222"));
    // This row does not fit, so the box widens to 59 at 60 columns (one less than the terminal).
    // The row is cut with "…" just before the dim right border.
    const QStringList out = lines(banner.render(60, true));
    bool cut = false;
    for (const QString& line : out) {
        if (line.contains(QStringLiteral("…"))) {
            cut = true;
            EXPECT_TRUE(line.endsWith(QStringLiteral("… \x1b[2m│\x1b[0m"))) << line.toStdString();
        }
    }
    EXPECT_TRUE(cut);
    for (const QString& line : lines(banner.render(60, false)))
        EXPECT_EQ(BannerText::length(line), 59);
}

TEST(SessionBanner, NoteRouteSignInAndRowsFollowTheFacts)
{
    // Resolved config values take over from the session: user admin replaces deploy, and the host
    // name and port form the note.
    ResolvedSSHConfig resolved;
    resolved.hostName = QStringLiteral("10.0.0.5");
    resolved.port = 2222;
    resolved.proxyJump = QStringLiteral("hop");
    resolved.compression = true;
    resolved.user = QStringLiteral("admin");
    Session s = session();
    s.auth = AuthMethod::publicKey(QStringLiteral("~/.ssh/id_ed25519"));
    SessionBanner::Context context(QStringLiteral("2.0"), resolved);
    context.keyComment = QStringLiteral("me@laptop");
    context.isShared = true;
    context.x11Ready = false;
    context.monitoring = false;
    context.isSaved = false;
    const SessionBanner banner(s, context);
    EXPECT_EQ(banner.destination, QStringLiteral("admin@db1"));
    EXPECT_EQ(banner.note, QStringLiteral("10.0.0.5, port 2222"));
    EXPECT_EQ(row(banner, QStringLiteral("Route"))->value, QStringLiteral("through hop"));
    // Only the key file's name is shown, followed by the key comment from the context in
    // parentheses.
    EXPECT_EQ(row(banner, QStringLiteral("Sign-in"))->value, QStringLiteral("key id_ed25519 (me@laptop)"));
    EXPECT_EQ(row(banner, QStringLiteral("Connection"))->value,
              QStringLiteral("shared with a tab that is already open"));
    // A master connection outlives its last tab: the card says so instead of
    // naming a tab that is not there.
    SessionBanner::Context alone = context;
    // With sharedWithOpenTab off, a shared master is described as left open rather than shared
    // with a tab.
    alone.sharedWithOpenTab = false;
    EXPECT_EQ(row(SessionBanner(s, alone), QStringLiteral("Connection"))->value,
              QStringLiteral("left open by a tab that was closed"));
    // Compression on gives the on mark, x11Ready false gives failed, monitoring false gives "off",
    // and isSaved false leaves out the Last visit row.
    EXPECT_EQ(row(banner, QStringLiteral("Compression"))->mark, SessionBanner::Row::Mark::on);
    EXPECT_EQ(row(banner, QStringLiteral("X11"))->mark, SessionBanner::Row::Mark::failed);
    EXPECT_EQ(row(banner, QStringLiteral("Monitoring"))->value, QStringLiteral("off"));
    EXPECT_EQ(row(banner, QStringLiteral("Last visit")), nullptr);

    Session p22 = session();
    p22.port = 22;
    // Port 22 and no resolved config give no note, a direct route and no Compression row. The
    // context set up with only the version shows "first time" and X11 off.
    const SessionBanner plain(p22, SessionBanner::Context(QStringLiteral("2.0"), std::nullopt));
    EXPECT_EQ(plain.note, std::nullopt);
    EXPECT_EQ(row(plain, QStringLiteral("Route"))->value, QStringLiteral("direct"));
    EXPECT_EQ(row(plain, QStringLiteral("Compression")), nullptr);
    EXPECT_EQ(row(plain, QStringLiteral("Last visit"))->value, QStringLiteral("first time"));
    EXPECT_EQ(row(plain, QStringLiteral("X11"))->mark, SessionBanner::Row::Mark::off);
}
