/*
 * Checks that the terminal environment builder drops variables belonging to other terminals and to
 * the platform loader. It announces its own TERM, COLORTERM and TERM_PROGRAM, adds a default LANG
 * only when none is given, and lets the extra pairs override anything. The result comes back in
 * name order.
 */
#include "OVSSH/TerminalEnvironment.h"

#include <QFileInfo>

#include <gtest/gtest.h>

TEST(TerminalEnvironment, DropsForeignVariablesAndAnnouncesOurTerminal)
{
    const QStringList base{"PATH=/bin",           "HOME=/h",
                           "TERM=dumb",           "TERM_PROGRAM=OtherTerm",
                           "TERM_SESSION_ID=x",   "DYLD_LIBRARY_PATH=/y",
                           "__XPC_SERVICE_NAME=z"};
    // TERM=dumb is replaced, TERM_SESSION_ID, DYLD_LIBRARY_PATH and __XPC_SERVICE_NAME disappear,
    // and LANG gets its default because the base had none.
    EXPECT_EQ(TerminalEnvironment::make(base, {}),
              (QStringList{"COLORTERM=truecolor", "HOME=/h", "LANG=en_US.UTF-8", "PATH=/bin", "TERM=xterm-256color",
                           "TERM_PROGRAM=Orvalis"}));
}

TEST(TerminalEnvironment, KeepsLangAndLetsExtraWin)
{
    EXPECT_TRUE(TerminalEnvironment::make({"LANG=de_DE.UTF-8"}, {}).contains(QStringLiteral("LANG=de_DE.UTF-8")));
    // An empty LANG still counts as set and is not replaced by the default.
    EXPECT_TRUE(TerminalEnvironment::make({"LANG="}, {}).contains(QStringLiteral("LANG=")));
    // Extras are added (DISPLAY) and also win over built-in values (TERM=vt100 instead of
    // xterm-256color).
    const QStringList env = TerminalEnvironment::make({"HOME=/h"}, {{QStringLiteral("DISPLAY"), QStringLiteral(":3")},
                                                                    {QStringLiteral("TERM"), QStringLiteral("vt100")}});
    EXPECT_EQ(env, (QStringList{"COLORTERM=truecolor", "DISPLAY=:3", "HOME=/h", "LANG=en_US.UTF-8", "TERM=vt100",
                                "TERM_PROGRAM=Orvalis"}));
}

TEST(TerminalEnvironment, UserShellIsAnExecutable)
{
    EXPECT_TRUE(QFileInfo(TerminalEnvironment::userShell()).isExecutable());
}
