/*
 * Checks, without a real X server, the pieces that decide how one is started. These are the text
 * format of the saved state and its file modes, and reading state from a FIFO. They also cover the
 * order in which displays are tried, which log line becomes the error message, the Xvfb arguments
 * and where the server executable is found. Each test works on pure functions or its own temporary
 * folder, so the tests share no state.
 */
#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Server/X11ServerProcess.h"
#include "OVX11/Server/X11ServerState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 32 hex digits, the length a full cookie needs; every accepted case below must yield exactly this
// text.
const QString hex = QStringLiteral("00112233445566778899aabbccddeeff");

// Permission bits including setuid, setgid and sticky, or -1 when the path cannot be stat'ed.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Creates the parent folders and a shell script with mode 0700, so the search treats it as an
// executable; a failed open returns from this helper and marks the test failed.
void makeExecutable(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

TEST(X11ServerState, AcceptsOnlyADisplayAndAFullCookie)
{
    struct Case {
        QString text;
        bool accepted;
    };
    // Spaces around the fields and a plus sign are tolerated. Anything after the cookie, a prefix
    // before the number, a 31-digit cookie, a missing cookie or empty text is refused.
    const Case cases[] = {
        {QStringLiteral("47 ") + hex, true},
        {QStringLiteral("  47   ") + hex + QStringLiteral(" "), true},
        {QStringLiteral("+47 ") + hex, true},
        {QStringLiteral("47 ") + hex + QStringLiteral("\n"), false},  // the line feed makes 33 characters
        {QStringLiteral("47 ") + hex + QStringLiteral(" 1"), false},
        {QStringLiteral("x47 ") + hex, false},
        {QStringLiteral("47 ") + hex.left(31), false},
        {QStringLiteral("47"), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        const auto parsed = X11ServerFiles::parseState(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.text.toStdString();
        // Values are only checked for accepted cases, all of which carry display 47.
        if (parsed && c.accepted) {
            EXPECT_EQ(parsed->display, 47);
            EXPECT_EQ(parsed->cookie.hex(), hex);
        }
    }
}

TEST(X11ServerState, SavedStateRoundTripsWithItsModes)
{
    QTemporaryDir dir;
    const X11ServerEndpoint endpoint{52, *X11Authority::fromHex(hex)};
    X11ServerFiles::saveState(dir.path(), endpoint);

    QFile state(X11ServerFiles::statePath(dir.path()));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    // The state is exactly the number, one space and the cookie, with no line feed, which
    // parseState would refuse.
    EXPECT_EQ(state.readAll(), QByteArray("52 ") + hex.toLatin1());
    EXPECT_EQ(modeOf(X11ServerFiles::statePath(dir.path())), 0600);
    // The shim is written owner-executable, while the state file stays readable and writable by
    // its owner only.
    EXPECT_EQ(modeOf(X11ServerFiles::xauthPath(dir.path())), 0700);
    EXPECT_EQ(X11ServerFiles::loadState(dir.path()), endpoint);

    QFile xauth(X11ServerFiles::xauthPath(dir.path()));
    ASSERT_TRUE(xauth.open(QIODevice::ReadOnly));
    // The shim's content is whatever the cookie produces for display 52.
    EXPECT_EQ(QString::fromUtf8(xauth.readAll()), endpoint.cookie.xauthShim(52));
}

TEST(X11ServerState, AFifoInPlaceOfTheStateIsNoStateAndDoesNotBlock)
{
    QTemporaryDir dir;
    const QByteArray native = QFile::encodeName(X11ServerFiles::statePath(dir.path()));
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    // Loaded on another thread, so a blocking open of the FIFO fails the test after 10 seconds
    // instead of hanging it.
    auto loading = std::async(std::launch::async, [&] { return X11ServerFiles::loadState(dir.path()); });
    if (loading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "loading the state blocked";
        ::close(::open(native.constData(), O_WRONLY | O_NONBLOCK));  // let the reader go
    }
    // A FIFO is not taken as state.
    EXPECT_EQ(loading.get(), std::nullopt);
}

TEST(X11ServerState, DisplaysAreTriedSavedFirst)
{
    QList<int> plain;
    // Without saved state the order is 41 to 60, twenty displays.
    for (int n = 41; n <= 60; ++n)
        plain << n;
    EXPECT_EQ(X11ServerFiles::candidateDisplays(std::nullopt), plain);

    QList<int> saved47 = plain;
    // A saved display inside the range moves to the front and is not tried twice; one outside it,
    // such as 99, is added ahead of all twenty, giving 21 entries.
    saved47.removeAll(47);
    saved47.prepend(47);
    EXPECT_EQ(X11ServerFiles::candidateDisplays(47), saved47);

    QList<int> saved99 = plain;
    saved99.prepend(99);
    EXPECT_EQ(X11ServerFiles::candidateDisplays(99), saved99);
}

TEST(X11ServerState, TheLogsLastLineWithTextIsTakenAsWritten)
{
    // Trailing blank lines, including ones of spaces and tabs, are passed over, and the chosen
    // line keeps its own spaces; text of blanks only, or no text, gives an empty string.
    EXPECT_EQ(X11ServerFiles::lastLogLine("first\n  (EE) no screens found  \n\n \t \n"),
              QStringLiteral("  (EE) no screens found  "));
    EXPECT_EQ(X11ServerFiles::lastLogLine(" \n\t\n"), QString());
    EXPECT_EQ(X11ServerFiles::lastLogLine(QByteArray()), QString());
}

TEST(X11ServerProcess, LaunchArgumentsNameTheDisplayTheScreenAndTheCookieFile)
{
    const QStringList plain = X11ServerProcess::launchArguments(41, 2880, 1800, 144, QStringLiteral("/run/a"),
                                                                std::nullopt);
    // Thirteen arguments without an xkb folder; -displayfd 1 makes the server write its display
    // number to standard output.
    EXPECT_EQ(plain, (QStringList{":41", "-displayfd", "1", "-screen", "0", "2880x1800x24", "-auth", "/run/a",
                                  "-nolisten", "tcp", "-noreset", "-dpi", "144"}));
    const QStringList withXkb = X11ServerProcess::launchArguments(41, 2880, 1800, 144, QStringLiteral("/run/a"),
                                                                  QStringLiteral("/x/xkb"));
    // An xkb folder adds -xkbdir and its path as arguments 13 and 14.
    EXPECT_EQ(withXkb.size(), 15);
    EXPECT_EQ(withXkb.mid(13), (QStringList{"-xkbdir", "/x/xkb"}));
}

TEST(X11ServerInstallation, LocatesTheServerInItsSearchOrder)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("custom/Xvfb"));
    const QString tree = dir.filePath(QStringLiteral("tree"));
    const QString resources = dir.filePath(QStringLiteral("resources"));
    const QString fallback = dir.filePath(QStringLiteral("usr/bin/Xvfb"));
    // Four executables, one for each place the search may find a server: a named file, a folder
    // tree, the resources bundle and a standard location.
    makeExecutable(file);
    makeExecutable(tree + QStringLiteral("/bin/Xvfb"));
    makeExecutable(resources + QStringLiteral("/xserver/bin/Xvfb"));
    makeExecutable(fallback);
    // Opening for writing creates an empty file without execute permission.
    QFile notExecutable(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));

    auto env = [](std::initializer_list<std::pair<QString, QString>> values) {
        // Starts empty, so the host's ORV_X11_* variables cannot change the outcome.
        QProcessEnvironment e;
        for (const auto& [name, value] : values)
            e.insert(name, value);
        return e;
    };
    // The first location does not exist, so finding the fallback shows that it is skipped.
    const QStringList locations{dir.filePath(QStringLiteral("missing/Xvfb")), fallback};

    // A file named by ORV_X11_SERVER wins and takes its xkb folder from ORV_X11_XKBDIR, or none
    // when that is unset.
    EXPECT_EQ(X11ServerInstallation::locate(env({{"ORV_X11_SERVER", file}, {"ORV_X11_XKBDIR", "/xkb"}}), resources,
                                            locations),
              (X11ServerInstallation{file, QStringLiteral("/xkb")}));
    EXPECT_EQ(X11ServerInstallation::locate(env({{"ORV_X11_SERVER", file}}), resources, locations),
              (X11ServerInstallation{file, std::nullopt}));
    // A directory brings its own xkb folder, whatever ORV_X11_XKBDIR says.
    EXPECT_EQ(X11ServerInstallation::locate(env({{"ORV_X11_SERVER", tree}, {"ORV_X11_XKBDIR", "/xkb"}}), resources,
                                            locations),
              (X11ServerInstallation{tree + "/bin/Xvfb", tree + "/share/X11/xkb"}));
    // Neither an executable nor a server folder: the search goes on.
    EXPECT_EQ(X11ServerInstallation::locate(env({{"ORV_X11_SERVER", notExecutable.fileName()}}), resources, locations),
              (X11ServerInstallation{resources + "/xserver/bin/Xvfb", resources + "/xserver/share/X11/xkb"}));
    // With no override and no resources folder, the first existing location in the list is used;
    // when none exists, nothing is found.
    EXPECT_EQ(X11ServerInstallation::locate(env({}), QString(), locations),
              (X11ServerInstallation{fallback, std::nullopt}));
    EXPECT_EQ(X11ServerInstallation::locate(env({}), QString(), {dir.filePath(QStringLiteral("missing/Xvfb"))}),
              std::nullopt);
    // The default list includes /usr/bin/Xvfb.
    EXPECT_TRUE(X11ServerInstallation::standardLocations().contains(QStringLiteral("/usr/bin/Xvfb")));
}
