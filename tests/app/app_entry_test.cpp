// The real orvalis binary, started on the harness's display with a home, data,
// config and runtime directory of its own, and stopped with a signal.

#include "OVStorage/SessionRepository.h"
#include "tests/app/AppEnvironment.h"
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

#include <csignal>
#include <sys/stat.h>

namespace {

class AppEntryTest : public ::testing::TestWithParam<int> {};

TEST_P(AppEntryTest, startsItsAskpassSocketAndQuitsCleanlyOnASignal)
{
    ORV_REQUIRE_HARNESS();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString runtime = dir.filePath(QStringLiteral("run/orv"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/Orvalis")));

    // A library the application must load and write back unchanged, however
    // early the signal comes.
    const QString sessionsFile = data + QStringLiteral("/Orvalis/sessions.json");
    Session session;
    session.id = QUuid::createUuid();
    session.name = QStringLiteral("build box");
    session.host = QStringLiteral("build.example.org");
    session.createdAt = QDateTime::fromString(QStringLiteral("2025-03-01T10:00:00.000Z"), Qt::ISODateWithMs);
    SessionLibrary library;
    library.upsert(session);
    SessionRepository(sessionsFile).save(library);

    const QProcessEnvironment env = appEnvironment(dir, runtime);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(ORV_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(30000)) << app.errorString().toStdString();
    const qint64 pid = app.processId();
    const QString socket = runtime + QStringLiteral("/askpass-%1.sock").arg(pid);
    const auto output = [&] { return QString::fromLocal8Bit(app.readAll()).toStdString(); };

    const bool socketAppeared = waitUntil(
        [&] { return QFileInfo(socket).exists() || app.state() == QProcess::NotRunning; }, 60000);
    ASSERT_TRUE(socketAppeared && app.state() == QProcess::Running) << output();

    struct stat info = {};
    ASSERT_EQ(::lstat(QFile::encodeName(runtime).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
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
    EXPECT_TRUE(waitUntil([&] { return !storedLanguages().isEmpty(); }, 30000));
    const QJsonArray languages = storedLanguages();
    EXPECT_EQ(languages.size(), 1);
    EXPECT_TRUE(languages.contains(QStringLiteral("en")) || languages.contains(QStringLiteral("ru")));

    ASSERT_EQ(::kill(pid_t(pid), GetParam()), 0);
    ASSERT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; }, 60000)) << "still running";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output();
    EXPECT_EQ(app.exitCode(), 0) << output();

    EXPECT_FALSE(QFileInfo::exists(socket)) << "the askpass socket is removed at quit";
    EXPECT_EQ(SessionRepository(sessionsFile).load(), library) << "the library is saved as it was loaded";
}

INSTANTIATE_TEST_SUITE_P(QuitSignals, AppEntryTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = appEnvironment(dir, runtime);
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
        const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(app.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("needs a graphical session"))) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("Reinstalling"))) << errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(runtime + QStringLiteral("/instance.lock")));
    }
}

}  // namespace
