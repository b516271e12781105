/*
 * Gives the monitor's tests a root model of their own: SetUp points HOME, the defaults, the
 * support folder and the run folder at temporary directories and builds an AppModel with in-memory
 * secrets. TearDown shuts the model down, waits until no ServerMonitor loop is left and only then
 * destroys it, so no loop outlives its model. The helpers open a tab that never connects, find a
 * tab's monitor, and list this process's ssh children by reading /proc.
 */
#include "tests/OVUIMonitor/MonitorTestSupport.h"

#include "OVMonitor/ServerMonitor.h"
#include "OVTerminal/TerminalTab.h"
#include "tests/support/EventLoopWait.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace {

// L10n and anything else that reads the standard defaults must not see the
// developer's own settings.
const bool isolated = [] {
    // Runs at static initialisation, before any test, with a fresh name per process so that two
    // runs never share a defaults file; the final 1 overwrites a value already in the environment.
    const QString path = QDir::tempPath() + QStringLiteral("/orv-monitor-test-defaults-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
    return setenv("ORV_DEFAULTS_PATH", QFile::encodeName(path).constData(), 1) == 0;
}();

}  // namespace

void MonitorModelTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(runDir.isValid());
    // Saved before HOME is pointed at the temporary folder, and put back in TearDown even when no
    // model was built.
    savedHome = qgetenv("HOME");
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("home"))));
    qputenv("HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
    AppModel::Services services;
    services.defaults = defaults.get();
    services.secrets = std::make_shared<MemorySecretBackend>();
    services.locateX11Installation = false;
    model = std::make_unique<AppModel>(AppPaths{dir.filePath(QStringLiteral("support")), runDir.path()}, std::nullopt,
                                       services);
}

void MonitorModelTest::TearDown()
{
    if (model) {
        // Shutdown comes first because the wait below only ends once the loops have stopped; the
        // model is released after that wait.
        model->shutdown();
        // Loops end once their tokens are cancelled or their monitors are gone.
        EXPECT_TRUE(waitUntil([] { return ServerMonitor::runningLoops() == 0; }));
        model.reset();
    }
    qputenv("HOME", savedHome);
}

std::shared_ptr<TerminalTab> MonitorModelTest::openSilentTab(const QString& host)
{
    Session s;
    s.id = QUuid::createUuid();
    s.name = QStringLiteral("silent");
    s.host = host;
    s.user = QStringLiteral("ops");
    // The proxy command sleeps instead of connecting, so ssh keeps running without reaching the
    // host; BatchMode makes ssh fail rather than prompt for a password.
    s.extraOptions = QStringLiteral("-o ProxyCommand=sleep\\ 600 -o BatchMode=yes");
    return model->openTab(TerminalTab::Target::ssh(s, false));
}

ServerMonitor& MonitorModelTest::monitorOf(const std::shared_ptr<TerminalTab>& tab)
{
    // The tab must have a workspace record with a monitor: both are dereferenced without a check.
    return *model->workspace().record(tab->id())->monitor;
}

QList<int> childSSHWith(const QByteArray& marker)
{
    QList<int> found;
    const QString self = QString::number(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the command may hold blanks and brackets.
        const QByteArray text = stat.readAll();
        // The fields after the last ')' are split, so for "812 (ssh) S 700 ..." rest is {"S",
        // "700", ...} and rest[1] is the parent's pid, compared with this process's.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() < 2 || rest[1] != self.toLatin1())
            continue;
        const QByteArray args = cmdline.readAll();
        // cmdline holds the arguments separated by NUL bytes; only the program path is matched at
        // the start, while the marker may sit in any argument.
        if (args.startsWith("/usr/bin/ssh") && args.contains(marker))
            found.append(pid);
    }
    return found;
}
