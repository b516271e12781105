/*
 * Checks how a remote name search is built and read back. A bare term becomes a substring glob,
 * user text is single-quoted for the remote shell, system pseudo-filesystems are pruned, and
 * output is capped at one line more than the limit. Parsing keeps only paths that lie below the
 * root, drops hidden ones unless asked, and sorts the rest.
 */
#include "OVSSH/RemoteFind.h"

#include <gtest/gtest.h>

TEST(RemoteFind, PatternAndCommand)
{
    // Surrounding spaces and tabs are trimmed, and a term with no wildcard is wrapped in stars.
    EXPECT_EQ(RemoteFind::namePattern(QStringLiteral("  nginx \t")), QStringLiteral("*nginx*"));
    EXPECT_EQ(RemoteFind::namePattern(QStringLiteral("*.log")), QStringLiteral("*.log"));
    // Any glob character (* or ?) leaves the pattern exactly as given.
    EXPECT_EQ(RemoteFind::namePattern(QStringLiteral("a?c")), QStringLiteral("a?c"));
    EXPECT_EQ(RemoteFind::command(QStringLiteral("/var/log"), QStringLiteral("nginx"), 500),
              QStringLiteral("find /var/log -mindepth 1 \\( -path /proc -o -path /sys -o -path /dev -o -path /run \\) "
                             "-prune -o -iname '*nginx*' -print 2>/dev/null | head -n 501"));
    // A single quote inside the root or the term becomes '\'' so the remote shell still sees one
    // word.
    EXPECT_EQ(
        RemoteFind::command(QStringLiteral("/srv/it's here"), QStringLiteral("x'y"), 10),
        QStringLiteral("find '/srv/it'\\''s here' -mindepth 1 \\( -path /proc -o -path /sys -o -path /dev -o -path "
                       "/run \\) -prune -o -iname '*x'\\''y*' -print 2>/dev/null | head -n 11"));
}

TEST(RemoteFind, ParseKeepsWhatLiesBelowTheRootSorted)
{
    const QString output = QStringLiteral("/home/.u/b10.txt\n/home/.u/B2.txt\n/home/.u/.hidden\n/home/.u/.git/x\n"
                                          "/home/.u/a.b.c\nstray text\n/home/.uother/z\n\n");
    const QStringList visible{QStringLiteral("/home/.u/a.b.c"), QStringLiteral("/home/.u/B2.txt"),
                              QStringLiteral("/home/.u/b10.txt")};
    // Order is case-insensitive with numbers compared by value (B2 before b10). /home/.uother
    // shares the prefix but is not below the root, so it is dropped along with the stray text, the
    // blank lines and the dot entries under the root. The root's own dot component does not count
    // as hidden.
    EXPECT_EQ(RemoteFind::parse(output, QStringLiteral("/home/.u"), false), visible);
    EXPECT_EQ(RemoteFind::parse(output, QStringLiteral("/home/.u/"), false), visible);
    // With hidden entries allowed, all five paths below the root are kept.
    EXPECT_EQ(RemoteFind::parse(output, QStringLiteral("/home/.u"), true).size(), 5);
    EXPECT_TRUE(RemoteFind::parse(QString(), QStringLiteral("/"), true).isEmpty());
}
