// The real orvalis binary, started on the harness's display with a home, data,
// config and runtime directory of its own, and stopped with a signal.

#include "OVStorage/SessionRepository.h"
#include "tests/app/AppEnvironment.h"
#include "tests/app/TestDisplay.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>

namespace {

// A library of one session, saved at `sessionsFile`: what the application must
// write back unchanged at its quit.
SessionLibrary storeOneSession(const QString& sessionsFile)
{
    // The session is built with a fixed creation time, and the library holding it is returned so
    // the test can compare it with what is on disk after the application ends.
    Session session;
    session.id = QUuid::createUuid();
    session.name = QStringLiteral("build box");
    session.host = QStringLiteral("build.example.org");
    session.createdAt = QDateTime::fromString(QStringLiteral("2025-03-01T10:00:00.000Z"), Qt::ISODateWithMs);
    SessionLibrary library;
    library.upsert(session);
    SessionRepository(sessionsFile).save(library);
    return library;
}

// The test parameter is the signal number sent to the application. It is instantiated below with
// SIGTERM and SIGINT.
class AppEntryTest : public ::testing::TestWithParam<int> {};

TEST_P(AppEntryTest, startsItsAskpassSocketAndQuitsCleanlyOnASignal)
{
    ORV_REQUIRE_HARNESS();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString data = dir.filePath(QStringLiteral("data"));
    // The runtime folder is two levels deep and is not created by the test, so the application
    // must make it itself and make it private.
    const QString runtime = dir.filePath(QStringLiteral("run/orv"));
    ASSERT_TRUE(QDir().mkpath(home));
    // Only the data subfolder is created. The sessions file must exist there before the
    // application starts and loads it.
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/Orvalis")));

    // A library the application must load and write back unchanged, however
    // early the signal comes.
    const QString sessionsFile = data + QStringLiteral("/Orvalis/sessions.json");
    const SessionLibrary library = storeOneSession(sessionsFile);

    const QProcessEnvironment env = appEnvironment(dir, runtime);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    // ORV_APP_BINARY names the built binary and is supplied at build time. Output is merged so
    // that `output()` shows both channels on failure.
    app.start(QStringLiteral(ORV_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(30000)) << app.errorString().toStdString();
    const qint64 pid = app.processId();
    // The askpass socket's name carries the process id, so the test can work out its path without
    // asking the application.
    const QString socket = runtime + QStringLiteral("/askpass-%1.sock").arg(pid);
    const auto output = [&] { return QString::fromLocal8Bit(app.readAll()).toStdString(); };

    // Stops waiting as soon as the socket appears or the process ends. A crash at start therefore
    // fails at once, not after the full 60 seconds.
    const bool socketAppeared = waitUntil(
        [&] { return QFileInfo(socket).exists() || app.state() == QProcess::NotRunning; }, 60000);
    ASSERT_TRUE(socketAppeared && app.state() == QProcess::Running) << output();

    struct stat info = {};
    // lstat does not follow symlinks, so a link put in place of the folder or the socket is seen
    // as a link and fails the type checks.
    ASSERT_EQ(::lstat(QFile::encodeName(runtime).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the mode bits are compared, 07777 masking off the file type. 0700 means read, write and
    // search for the owner only, with no setuid, setgid or sticky bit.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << "the runtime directory is private";
    ASSERT_EQ(::lstat(QFile::encodeName(socket).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    // The toolkit's language list reaches the user defaults, however late after
    // the window the start leaves it.
    const auto storedLanguages = [&] {
        QFile defaults(dir.filePath(QStringLiteral("defaults.json")));
        if (!defaults.open(QIODevice::ReadOnly))
            return QJsonArray();
        return QJsonDocument::fromJson(defaults.readAll()).object().value(QStringLiteral("systemLanguages")).toArray();
    };
    // The languages can be written some time after the window appears, so the file is polled for
    // up to 30 seconds. A missing or unreadable file counts as an empty list.
    EXPECT_TRUE(waitUntil([&] { return !storedLanguages().isEmpty(); }, 30000));
    const QJsonArray languages = storedLanguages();
    EXPECT_EQ(languages.size(), 1);
    EXPECT_TRUE(languages.contains(QStringLiteral("en")) || languages.contains(QStringLiteral("ru")));

    // The parameter signal goes straight to the application's process id, as a logout or a
    // terminal's Ctrl+C would send it.
    ASSERT_EQ(::kill(pid_t(pid), GetParam()), 0);
    ASSERT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; }, 60000)) << "still running";
    // A normal exit with code 0 means the application caught the signal and quit on its own,
    // rather than being ended by the signal's default action.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output();
    EXPECT_EQ(app.exitCode(), 0) << output();

    EXPECT_FALSE(QFileInfo::exists(socket)) << "the askpass socket is removed at quit";
    EXPECT_EQ(SessionRepository(sessionsFile).load(), library) << "the library is saved as it was loaded";
}

// The name generator gives each instance a readable suffix, SIGTERM or SIGINT, instead of an
// index.
INSTANTIATE_TEST_SUITE_P(QuitSignals, AppEntryTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// Anyone may make /tmp/orv-<uid> before the user does; the desktop's runtime
// folder only the user's own login. The sockets and the one-copy lock go there.
TEST(AppRuntimeFolder, SocketsAndTheLockLiveInTheDesktopsPrivateFolder)
{
    ORV_REQUIRE_HARNESS();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QTemporaryDir desktop(QStringLiteral("/tmp/orvx-XXXXXX"));  // as short as /run/user/<uid>
    ASSERT_TRUE(desktop.isValid());
    // The folder is made owner-only, like a login's runtime folder.
    ASSERT_EQ(::chmod(QFile::encodeName(desktop.path()).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("home"))));
    QProcessEnvironment env = appEnvironment(dir, {});
    // With ORV_RUNTIME_DIR gone, the application must derive its folder from XDG_RUNTIME_DIR. The
    // test expects that folder to be the `orvalis` subfolder there.
    env.remove(QStringLiteral("ORV_RUNTIME_DIR"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), desktop.path());
    const QString runtime = desktop.filePath(QStringLiteral("orvalis"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(ORV_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(30000)) << app.errorString().toStdString();
    const QString socket = runtime + QStringLiteral("/askpass-%1.sock").arg(app.processId());
    const bool socketAppeared = waitUntil(
        [&] { return QFileInfo(socket).exists() || app.state() == QProcess::NotRunning; }, 60000);
    // Ended here, whatever happened: an old build would have gone on in /tmp.
    const bool running = app.state() == QProcess::Running;
    // Both the running state and the lock are sampled before the SIGTERM below, while the process
    // is still alive.
    const bool locked = QFileInfo::exists(runtime + QStringLiteral("/instance.lock"));
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; }, 60000)) << "still running";
    ASSERT_TRUE(socketAppeared && running) << app.readAll().toStdString();
    EXPECT_TRUE(locked) << "the one-copy lock lies elsewhere";

    struct stat info = {};
    ASSERT_EQ(::lstat(QFile::encodeName(runtime).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
}

// All the children the process has now.
QList<pid_t> childrenOf(qint64 pid)
{
    // Each thread of a process lists only the children it forked itself, so every
    // /proc/<pid>/task/<tid>/children file is read. Each file is a space-separated list of ids; a
    // thread that ended meanwhile cannot be opened and is skipped.
    QList<pid_t> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks + u'/' + task + QStringLiteral("/children"));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : list.readAll().split(' ')) {
            if (!child.trimmed().isEmpty())
                children.append(pid_t(child.trimmed().toInt()));
        }
    }
    return children;
}

// A logout or a service manager's stop: SIGTERM while a tab runs its shell ends
// the application at once, without the question the Quit command asks, and the
// runtime folder keeps nothing of it (nor of an earlier run's X server).
TEST(AppQuitOnSignalFocus, SIGTERMWithATabOpenEndsWithoutAskingAndLeavesTheRuntimeFolderEmpty)
{
    ORV_REQUIRE_HARNESS();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("home"))));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    // Empty files standing for what an earlier run left behind, X server files included. The
    // folder must be empty after quit, so the application has to remove these as well.
    for (const char* name : {"x11-authority", "x11-server.log", "x11-state", "orv-xauth"}) {
        QFile leftover(runtime + u'/' + QString::fromLatin1(name));
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    const QString sessionsFile = dir.filePath(QStringLiteral("data/Orvalis/sessions.json"));
    const SessionLibrary library = storeOneSession(sessionsFile);

    const QProcessEnvironment env = appEnvironment(dir, runtime);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(ORV_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(30000)) << app.errorString().toStdString();
    const qint64 pid = app.processId();
    const auto output = [&] { return QString::fromLocal8Bit(app.readAll()).toStdString(); };
    // The test's own X connection, used to find the application's window and to see who has the
    // keyboard.
    TestDisplay display;
    ASSERT_TRUE(display.isOpen());
    xcb_window_t window = XCB_WINDOW_NONE;
    // Waits until the application's top-level window is shown and focused and its socket exists.
    // Only then will the key press below reach that window.
    ASSERT_TRUE(waitUntil(
        [&] {
            window = display.windowOf(pid);
            return (window != XCB_WINDOW_NONE && display.focus() == window
                    && QFileInfo::exists(runtime + QStringLiteral("/askpass-%1.sock").arg(pid)))
                   || app.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_EQ(app.state(), QProcess::Running) << output();

    // A local terminal tab, with its shell.
    QProcess xdotool;
    xdotool.setProcessEnvironment(env);
    // xdotool takes the application's environment, and with it the harness's DISPLAY. The shortcut
    // goes to the focused window and opens a local terminal tab.
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+t")});
    ASSERT_TRUE(xdotool.waitForFinished(10000) && xdotool.exitCode() == 0);
    QList<pid_t> shells;
    // The assignment inside the condition keeps the last non-empty list of child processes, which
    // are the tab's shells, for the check after quit.
    ASSERT_TRUE(waitUntil([&] { return !(shells = childrenOf(pid)).isEmpty(); }, 30000)) << "no tab was opened";

    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    // waitForFinished would run out its 30 seconds if a modal quit question were waiting for an
    // answer.
    ASSERT_TRUE(app.waitForFinished(30000)) << "still running: the quit question waits for an answer";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output();
    EXPECT_EQ(app.exitCode(), 0) << output();
    // kill with signal 0 sends nothing; it fails only when no such process exists. Every shell
    // failing it means none outlived the application.
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(shells.begin(), shells.end(), [](pid_t shell) { return ::kill(shell, 0) != 0; });
    })) << "the tab's shell outlived the application";
    EXPECT_EQ(SessionRepository(sessionsFile).load(), library);
    // Hidden and system entries are listed too, so even a dot-file left in the runtime folder
    // fails the test.
    EXPECT_EQ(QDir(runtime).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList())
        << "the runtime folder keeps what lives only while the application runs";
}

}  // namespace

namespace {

// Without a display the program says it needs a graphical session and ends with
// status 1, before it claims its runtime folder; it never reaches the toolkit's
// abort.
TEST(AppWithoutDisplay, saysItNeedsAGraphicalSessionAndEndsWithOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.filePath(QStringLiteral("run/orv"));
    struct Case {
        const char* name;
        QString display;
        QString wayland;
    };
    // A display number no server listens on.
    const Case cases[] = {{"no DISPLAY", {}, {}},
                          {"only WAYLAND_DISPLAY", {}, QStringLiteral("wayland-orv-test")},
                          {"no server", QStringLiteral(":64999"), {}}};
    // Each case starts a fresh process. SCOPED_TRACE labels failures with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = appEnvironment(dir, runtime);
        // All three display-related variables are removed first, so only the case's own DISPLAY or
        // WAYLAND_DISPLAY reaches the application and the toolkit picks its platform itself.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (!c.display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), c.display);
        if (!c.wayland.isEmpty())
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), c.wayland);
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(ORV_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted(30000)) << app.errorString().toStdString();
        ASSERT_TRUE(app.waitForFinished(60000));
        // Only standard error is read; the channels are not merged in this test.
        const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(app.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("needs a graphical session"))) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("Reinstalling"))) << errors.toStdString();
        // The absent lock shows the application ended before claiming its runtime folder.
        EXPECT_FALSE(QFileInfo::exists(runtime + QStringLiteral("/instance.lock")));
    }
}

}  // namespace
