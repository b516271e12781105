// The real orvalis binary on the harness's display: its window carries the
// application icon, built in, when none is installed, and the window class the
// desktop entry announces.

#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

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

}  // namespace

TEST(AppWindowIcon, TheMainWindowCarriesTheIconAndTheEntrysWindowClass)
{
    ORV_REQUIRE_HARNESS();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    // No installed icon anywhere the theme lookup searches: the built-in one is used.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), dir.filePath(QStringLiteral("shared")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("ORV_DEFAULTS_PATH"), dir.filePath(QStringLiteral("defaults.json")));
    env.insert(QStringLiteral("ORV_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), TestHarness::display());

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
