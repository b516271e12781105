// The real orvalis binary on the harness's display: its window carries the
// application icon, built in, when none is installed, the icon theme's when the
// theme has one, and the window class the desktop entry announces.

#include "tests/app/AppEnvironment.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include <utime.h>

namespace {

QString capture(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The application's top-level window: the one named "Orvalis" with a window
// class whose _NET_WM_PID is the process.
QString windowOf(qint64 pid)
{
    const QString tree = capture(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    static const QRegularExpression line(QStringLiteral(R"((0x[0-9a-f]+) "Orvalis": \("[^"]*" "[^"]*"\))"));
    for (auto it = line.globalMatch(tree); it.hasNext();) {
        const QString id = it.next().captured(1);
        const QString owner = capture(QStringLiteral("xprop"),
                                      {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_PID")});
        if (owner.trimmed().endsWith(QStringLiteral(" = %1").arg(pid)))
            return id;
    }
    return {};
}

QString startupWMClass()
{
    QFile entry(QStringLiteral(ORV_SOURCE_DIR "/app/orvalis.desktop.in"));
    if (!entry.open(QIODevice::ReadOnly))
        return {};
    const QRegularExpression key(QStringLiteral("^StartupWMClass=(.*)$"), QRegularExpression::MultilineOption);
    return key.match(QString::fromUtf8(entry.readAll())).captured(1);
}

// Starts the application with folders of its own under `dir` and the shared data
// folders at `shared`, waits for its window to map and then for its _NET_WM_ICON
// (as xprop prints it) to hold `expected`, and hands the icon back as it was last
// read (empty when no window mapped).
QString windowIconOfAppWith(const QTemporaryDir& dir, const QString& shared, const QString& expected)
{
    QProcessEnvironment env = appEnvironment(dir, dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), shared);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(ORV_APP_BINARY), {});
    if (!app.waitForStarted(30000))
        return {};
    QString window;
    waitUntil(
        [&] {
            if (window.isEmpty())
                window = windowOf(app.processId());
            return (!window.isEmpty()
                    && capture(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
                           .contains(QStringLiteral("Map State: IsViewable")))
                   || app.state() == QProcess::NotRunning;
        },
        60000);
    QString icon;
    if (!window.isEmpty())
        waitUntil(
            [&] {
                icon = capture(QStringLiteral("xprop"),
                               {QStringLiteral("-len"), QStringLiteral("1048576"), QStringLiteral("-id"), window,
                                QStringLiteral("_NET_WM_ICON")});
                return icon.contains(expected);
            },
            30000);
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; }, 60000));
    return icon;
}

void setModified(const QString& path, time_t when)
{
    const struct utimbuf times = {when, when};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0) << path.toStdString();
}

}  // namespace

TEST(AppWindowIcon, TheMainWindowCarriesTheIconAndTheEntrysWindowClass)
{
    ORV_REQUIRE_HARNESS();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = appEnvironment(dir, dir.filePath(QStringLiteral("run")));
    // No installed icon anywhere the theme lookup searches: the built-in one is used.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), dir.filePath(QStringLiteral("shared")));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(ORV_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(30000)) << app.errorString().toStdString();

    // The window exists before its properties are all set; they are by the time it
    // is mapped.
    QString window;
    const auto shown = [&] {
        return capture(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
            .contains(QStringLiteral("Map State: IsViewable"));
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            if (window.isEmpty())
                window = windowOf(app.processId());
            return (!window.isEmpty() && shown()) || app.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_FALSE(window.isEmpty()) << app.readAll().toStdString();

    const auto property = [&](const char* name) {
        // All of it: xprop cuts a long property short unless told otherwise.
        return capture(QStringLiteral("xprop"), {QStringLiteral("-len"), QStringLiteral("1048576"),
                                                 QStringLiteral("-id"), window, QLatin1String(name)});
    };
    const QString icon = property("_NET_WM_ICON");
    // Every rendering built in reaches the desktop, each read when the window maps.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        EXPECT_TRUE(icon.contains(QStringLiteral("Icon (%1 x %1)").arg(size))) << "no " << size << " px icon";
    const QString windowClass = property("WM_CLASS");
    EXPECT_TRUE(windowClass.trimmed().endsWith(QStringLiteral(", \"%1\"").arg(startupWMClass())))
        << windowClass.toStdString();

    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; }, 60000));
}

// An "orvalis" icon of the icon theme wins over the one built in, whether the
// theme has no index of its files, one that names the icon, or one made before the
// icon was added (older than the icon's folder); a theme whose index has no such
// icon leaves the built-in one.
TEST(AppWindowIcon, AnIconOfTheIconThemeWinsOverTheBuiltInOne)
{
    ORV_REQUIRE_HARNESS();
    const QString updateCache = QStandardPaths::findExecutable(QStringLiteral("gtk-update-icon-cache"));
    enum class Index { none, naming, stale, withoutTheIcon };
    const struct {
        const char* name;
        Index index;
    } cases[] = {
        {"no index", Index::none},
        {"an index that names the icon", Index::naming},
        {"an index older than the icon's folder", Index::stale},
        {"an index of a theme without the icon", Index::withoutTheIcon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.index != Index::none && updateCache.isEmpty())
            GTEST_SKIP() << "gtk-update-icon-cache is not installed";
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // hicolor, where applications install their icons, with a 40 px one: a
        // size the built-in renderings do not have.
        const QString theme = dir.filePath(QStringLiteral("shared/icons/hicolor"));
        const QString folder = theme + QStringLiteral("/40x40/apps");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile index(theme + QStringLiteral("/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=Hicolor\nDirectories=40x40/apps\n\n"
                    "[40x40/apps]\nSize=40\nContext=Applications\nType=Threshold\n");
        index.close();
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(QColor(200, 30, 30));
        // Another application's icon, so that the theme is never empty.
        ASSERT_TRUE(image.save(folder + QStringLiteral("/other-application.png")));
        const auto addIcon = [&] { ASSERT_TRUE(image.save(folder + QStringLiteral("/orvalis.png"))); };
        const auto makeIndex = [&] {
            QProcess tool;
            tool.start(updateCache, {QStringLiteral("--force"), QStringLiteral("--ignore-theme-index"), theme});
            ASSERT_TRUE(tool.waitForFinished(30000));
            ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
            ASSERT_TRUE(QFile::exists(theme + QStringLiteral("/icon-theme.cache")));
        };
        switch (c.index) {
        case Index::none:
            addIcon();
            break;
        case Index::naming:
            addIcon();
            makeIndex();
            break;
        case Index::stale: {
            // The index from before the icon came: the icon's folder is then
            // newer than the index, the theme's own folder is not.
            makeIndex();
            addIcon();
            const time_t past = ::time(nullptr) - 60;
            setModified(theme + QStringLiteral("/icon-theme.cache"), past);
            setModified(theme, past - 10);
            setModified(folder, past + 10);
            break;
        }
        case Index::withoutTheIcon:
            makeIndex();
            break;
        }
        if (HasFatalFailure())
            return;

        // The built-in icon may come first; the theme's takes its place.
        const bool themed = c.index != Index::withoutTheIcon;
        const QString icon = windowIconOfAppWith(dir, dir.filePath(QStringLiteral("shared")),
                                                 QStringLiteral("Icon (%1 x %1)").arg(themed ? 40 : 256));
        ASSERT_FALSE(icon.isEmpty());
        if (!themed) {
            EXPECT_FALSE(icon.contains(QStringLiteral("Icon (40 x 40)")));
            EXPECT_TRUE(icon.contains(QStringLiteral("Icon (256 x 256)")));
        } else {
            EXPECT_TRUE(icon.contains(QStringLiteral("Icon (40 x 40)"))) << icon.left(300).toStdString();
            EXPECT_FALSE(icon.contains(QStringLiteral("Icon (256 x 256)")));
        }
    }
}
