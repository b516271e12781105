/*
 * Starts a private Xvfb screen and an openbox session on it, and writes GTK settings with a
 * 16-point font into a throwaway home. It then runs this program's filtered tests in that session
 * and checks that they all passed.
 */
#include "tests/support/LargeFontDesktop.h"

#include "tests/support/OpenboxSession.h"
#include "tests/support/XvfbScreen.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

void expectPassingOnALargeFontDesktop(QSize size, const QString& filter, int tests, int timeoutMs,
                                      const QProcessEnvironment& extra)
{
    XvfbScreen screen(size.width(), size.height());
    // An ASSERT returns from this function at once, so the screen and openbox go before anything
    // else is tried.
    ASSERT_FALSE(screen.display().isEmpty()) << screen.failure();
    OpenboxSession openbox(screen.display());
    ASSERT_TRUE(openbox.isRunning()) << openbox.failure();
    QTemporaryDir home;
    QProcessEnvironment env = screen.gtkDesktop(home, "gtk-font-name=DejaVu Sans 16");
    ASSERT_FALSE(env.isEmpty()) << "cannot write the desktop's GTK settings";
    env.insert(QStringLiteral("ORV_TEST_DESKTOP_FONT"), QStringLiteral("16"));
    // `extra` goes in last, so a name it shares with the prepared environment overrides that
    // value.
    for (const QString& name : extra.keys())
        env.insert(name, extra.value(name));
    const XvfbScreen::Run run = screen.runTests(env, filter, timeoutMs);
    ASSERT_TRUE(run.finished) << "the session did not end";
    EXPECT_TRUE(run.normalExit);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // Matches the exact count: with `tests` = 3 the output must contain "[  PASSED  ] 3 tests".
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] %1 tests").arg(tests))) << run.output.toStdString();
}
