/*
 * Tests the local terminal's welcome card. First come the parsers that turn ssh's version text and
 * ssh-add's exit code and output into facts. Then the SSH row built from those facts is checked.
 * Rendering is checked last: hint columns line up, the box is framed and centred when the terminal
 * is wide and unframed when narrow, and no word is ever split when lines wrap, in English and
 * Russian.
 */
#include "OVSSH/LocalBanner.h"

#include "OVSSH/BannerText.h"
#include "OVL10n/L10n.h"
#include "OVL10n/L10nDisplay.h"

#include <gtest/gtest.h>

namespace {

// Builds card facts with a fixed shell, terminal type and ssh version; only the agent state, and
// optionally the version, vary.
LocalBanner::Facts facts(LocalBanner::AgentKeys keys, std::optional<QString> version = QStringLiteral("OpenSSH 9.2"))
{
    return LocalBanner::Facts{QStringLiteral("bash"), QStringLiteral("xterm-256color"), version, keys};
}

QString sshRow(const LocalBanner& banner)
{
    for (const auto& row : banner.groups[0])
        if (row.label == QLatin1String("SSH"))
            return row.lines[0][0].text;
    return QStringLiteral("<none>");
}

}  // namespace

TEST(LocalBanner, VersionAndAgentParsing)
{
    // Only the product name and the number before the "p" suffix are kept; the rest, such as "p1,
    // LibreSSL 3.3.6", is dropped.
    EXPECT_EQ(LocalBanner::sshVersion(QStringLiteral("OpenSSH_9.8p1, LibreSSL 3.3.6")), QStringLiteral("OpenSSH 9.8"));
    EXPECT_EQ(LocalBanner::sshVersion(QStringLiteral("OpenSSH_9.2p1 Debian-2+deb12u3, OpenSSL 3.0")),
              QStringLiteral("OpenSSH 9.2"));
    EXPECT_EQ(LocalBanner::sshVersion(QStringLiteral("Dropbear v2022")), std::nullopt);
    // A version with no number, like "OpenSSH_p1", is not recognised.
    EXPECT_EQ(LocalBanner::sshVersion(QStringLiteral("OpenSSH_p1")), std::nullopt);
    EXPECT_EQ(LocalBanner::sshVersion(QString()), std::nullopt);

    // The first argument acts as ssh-add's exit code: 2 means no agent, 1 means an empty agent
    // whatever the text says, and 7 is unknown.
    EXPECT_EQ(LocalBanner::agentKeys(2, QString()), LocalBanner::AgentKeys::noAgent());
    EXPECT_EQ(LocalBanner::agentKeys(1, QStringLiteral("The agent has no identities.")),
              LocalBanner::AgentKeys::keys(0));
    // With exit 0 only non-blank lines count, so the whitespace-only line leaves three keys.
    EXPECT_EQ(LocalBanner::agentKeys(0, QStringLiteral("256 SHA256:a k1\n \t\n256 SHA256:b k2\n256 SHA256:c k3\n")),
              LocalBanner::AgentKeys::keys(3));
    EXPECT_EQ(LocalBanner::agentKeys(7, QString()), LocalBanner::AgentKeys::unknown());
}

TEST(LocalBanner, SshRowFollowsTheFacts)
{
    EXPECT_EQ(sshRow(LocalBanner(QStringLiteral("1"), facts(LocalBanner::AgentKeys::noAgent()))),
              QStringLiteral("OpenSSH 9.2, ssh-agent is not running"));
    EXPECT_EQ(sshRow(LocalBanner(QStringLiteral("1"), facts(LocalBanner::AgentKeys::keys(0)))),
              QStringLiteral("OpenSSH 9.2, no keys in agent"));
    EXPECT_EQ(sshRow(LocalBanner(QStringLiteral("1"), facts(LocalBanner::AgentKeys::keys(1)))),
              QStringLiteral("OpenSSH 9.2, 1 key in agent"));
    EXPECT_EQ(sshRow(LocalBanner(QStringLiteral("1"), facts(LocalBanner::AgentKeys::keys(3)))),
              QStringLiteral("OpenSSH 9.2, 3 keys in agent"));
    // When the key count is unknown the row shows the version alone; with no version as well,
    // there is no SSH row at all.
    EXPECT_EQ(sshRow(LocalBanner(QStringLiteral("1"), facts(LocalBanner::AgentKeys::unknown()))),
              QStringLiteral("OpenSSH 9.2"));
    EXPECT_EQ(sshRow(LocalBanner(QStringLiteral("1"), facts(LocalBanner::AgentKeys::unknown(), std::nullopt))),
              QStringLiteral("<none>"));
}

TEST(LocalBanner, HintsStandInAlignedColumns)
{
    const LocalBanner banner(QStringLiteral("1.0"), facts(LocalBanner::AgentKeys::keys(2)));
    const QStringList out = banner.render(200, false).chopped(4).split(QStringLiteral("\r\n"));
    // Keys are shown with this desktop's names.
    auto keys = [](const char* glyphs) { return L10nDisplay::shortcuts(QString::fromUtf8(glyphs)); };
    // Keeps the last line that holds the new-tab hint; the two lines after it are taken as the
    // rest of that hint grid.
    int tabsLine = -1;
    for (int i = 0; i < out.size(); ++i)
        if (out[i].contains(keys("⌘T") + QStringLiteral(" local terminal")))
            tabsLine = i;
    ASSERT_GE(tabsLine, 0);
    const QString l1 = out[tabsLine], l2 = out[tabsLine + 1], l3 = out[tabsLine + 2];
    // The hint keys are turned into this desktop's shortcut names through the keys lambda, so the
    // positions checked below hold on every platform.
    const qsizetype first = l1.indexOf(keys("⌘T"));
    EXPECT_EQ(l2.indexOf(keys("⌘1…9")), first);
    EXPECT_EQ(l3.indexOf(keys("⇧⌘D")), first);
    // The second column starts three spaces after the widest first hint of the
    // lines that have a second hint.
    qsizetype widest = 0;
    for (const QString& hint :
         {keys("⌘T") + QStringLiteral(" local terminal"), keys("⌘1…9") + QStringLiteral(" go to tab"),
          keys("⇧⌘D") + QStringLiteral(" duplicate")})
        widest = std::max(widest, BannerText::length(hint));
    // Worked example: if the first column starts at 4 and the widest first hint is 18 characters
    // long, the second column starts at 4 + 18 + 3 = 25.
    const qsizetype second = first + widest + 3;
    EXPECT_EQ(l1.indexOf(keys("⌘N")), second);
    EXPECT_EQ(l2.indexOf(keys("⇧⌘[")), second);
    EXPECT_EQ(l3.indexOf(keys("⌘R")), second);
    // The key restarts the shell once it has ended; while it runs the key does
    // nothing, and the card says so.
    EXPECT_TRUE(l3.contains(keys("⌘R") + QStringLiteral(" restart an ended shell"))) << l3.toStdString();
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    const QString russian =
        LocalBanner(QStringLiteral("1.0"), facts(LocalBanner::AgentKeys::keys(2))).render(200, false);
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_TRUE(russian.contains(keys("⌘R") + QStringLiteral(" перезапустить завершённую оболочку")))
        << russian.toStdString();
}

TEST(LocalBanner, FramedWhenWideUnframedWhenNarrow)
{
    const LocalBanner banner(QStringLiteral("1.0"), facts(LocalBanner::AgentKeys::keys(2)));
    const QStringList wide = banner.render(120, false).chopped(4).split(QStringLiteral("\r\n"));
    // BannerText::length serves as the on-screen width; every line of the framed card must be
    // exactly as wide as the top border.
    const qsizetype boxWidth = BannerText::length(wide.first());
    EXPECT_GE(boxWidth, 61);
    for (const QString& line : wide)
        EXPECT_EQ(BannerText::length(line), boxWidth) << line.toStdString();
    // Title centred.
    const QString titleLine = wide[1];
    // Left and right padding around the title. For example, in a 61-wide box with bullets at 25
    // and 36, left is 22 and right is 61 − 2 − 37 − 1 = 21; they differ by 1, which passes.
    const qsizetype left = titleLine.indexOf(QStringLiteral("•")) - 3;
    const qsizetype right = boxWidth - 2 - (titleLine.lastIndexOf(QStringLiteral("•")) + 1) - 1;
    EXPECT_LE(std::abs(left - right), 1);

    const QString narrow = banner.render(40, true);
    EXPECT_FALSE(narrow.contains(QStringLiteral("╭")));
    // At 40 columns the frame is dropped: with colour, the output starts with the styled title
    // line, followed by a parenthesised subtitle line in a colour.
    EXPECT_TRUE(narrow.startsWith(QStringLiteral("\x1b[1;33m• Orvalis 1.0 •\x1b[0m\r\n\x1b[33m(")));
    // With colour off the output contains no ESC at all.
    EXPECT_EQ(banner.render(40, false).count(QChar(0x1b)), 0);
}

TEST(LocalBanner, NarrowTerminalsBreakLinesBetweenHintsNeverInsideAWord)
{
    const LocalBanner::Facts f = facts(LocalBanner::AgentKeys::noAgent());
    for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        L10n::shared().overrideForThisRun(language);
        const LocalBanner banner(QStringLiteral("1.0"), f);
        // Every word of the card, in order, as one wide line shows it.
        const auto words = [](const QString& text) {
            QString flat = text;
            flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
            return flat.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        };
        // The reference text is the title, the subtitle, then every row label followed by each
        // hint's keys and text, in card order.
        QString text = banner.title + u' ' + banner.subtitle;
        for (const auto& group : banner.groups)
            for (const LocalBanner::Row& row : group) {
                text += u' ' + row.label;
                for (const auto& line : row.lines)
                    for (const LocalBanner::Hint& hint : line)
                        text += u' ' + hint.keys + u' ' + hint.text;
            }
        const QStringList all = words(text);
        // Tries every width from 30 to 160; no line may be wider than the terminal.
        for (int columns = 30; columns <= 160; ++columns) {
            SCOPED_TRACE(columns);
            const QString out = banner.render(columns, false);
            for (const QString& line : out.split(QStringLiteral("\r\n")))
                EXPECT_LE(BannerText::length(line), columns) << line.toStdString();
            // Only unframed output is compared word by word, after the ▸ markers are removed, so
            // words must be neither split, lost nor reordered.
            if (!out.contains(QStringLiteral("╭"))) {
                EXPECT_EQ(words(QString(out).replace(QStringLiteral("▸"), QString())), all);
            }
        }
    }
    // Switches back to English so the language used by the last loop pass does not leak into other
    // tests.
    L10n::shared().overrideForThisRun(AppLanguage::english);
}
