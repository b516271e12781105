/*
 * Starts the terminal application on the bench display inside a throwaway home directory, and gets
 * one of its tabs to run the bench's child script, which is expected to write the figures file.
 * Profiles for bash, sh and zsh let the first login shell exec the script once. The environment
 * points HOME, the XDG directories, the runtime directories and the defaults file into that home.
 * After the start, the code keeps typing Control+Shift plus kKeyT until /proc shows a child of the
 * application running the script. It then waits up to ten minutes for the figures file and reads
 * the Span from it. Any failure along the way stops the application and returns an empty Span.
 */
#include "bench/terminal/AppTabRun.h"

#include "bench/terminal/BenchDisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// Key code that appTabRun passes to BenchDisplay::typeControlShift as the shortcut for a new tab.
constexpr uint8_t kKeyT = 28;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Single quotes for the shell.
QByteArray quoted(const QString& text)
{
    // Wraps the text in single quotes and replaces each inner quote with `'\''`, so `it's` becomes
    // `'it'\''s'`.
    return "'" + text.toLocal8Bit().replace("'", "'\\''") + "'";
}

// Whether a child of `pid` runs the bench's child script.
bool childRuns(qint64 pid, const QString& script)
{
    // Reads each thread's /proc children list, which is Linux-only and covers only direct
    // children. It looks for a child whose command line contains the script path.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        // The children file is a space-separated list of pids. simplified() trims it, and the
        // empty entry of an empty list is skipped below.
        for (const QByteArray& child : children.readAll().simplified().split(' ')) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(child)));
            if (!child.isEmpty() && cmdline.open(QIODevice::ReadOnly)
                && cmdline.readAll().contains(script.toLocal8Bit()))
                return true;
        }
    }
    return false;
}

void stop(QProcess& process)
{
    // Asks the process to end, and kills it if it has not exited after 10 s.
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}  // namespace

Span appTabRun(const QString& application, BenchDisplay& display, const QString& file, const QString& figures)
{
    // The home directory and everything written into it are removed when this function returns,
    // after `stop` has ended the application.
    QTemporaryDir home;
    const QString script = home.filePath(QStringLiteral("bench-child.sh"));
    // The login shell hands over to the child once; a second tab keeps its shell.
    const QByteArray profile = "if mkdir \"$HOME/.child-taken\" 2>/dev/null; then exec /bin/sh " + quoted(script) + " "
                               + quoted(file) + " " + quoted(figures) + "; fi\n";
    const QString defaults = home.filePath(QStringLiteral("defaults.json"));
    if (!writeFile(script, kChildScript) || !writeFile(home.filePath(QStringLiteral(".bash_profile")), profile)
        || !writeFile(home.filePath(QStringLiteral(".profile")), profile)
        || !writeFile(home.filePath(QStringLiteral(".zprofile")), profile)
        || !writeFile(defaults, "{\n    \"showLocalBanner\": false\n}\n")) {
        std::fprintf(stderr, "terminal_bench: cannot write the application's home\n");
        return {};
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("DISPLAY"), display.name());
    env.insert(QStringLiteral("XAUTHORITY"), display.authorityFile());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("ORV_DEFAULTS_PATH"), defaults);
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // Restricts the runtime directory to its owner only.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("ORV_RUNTIME_DIR"), home.filePath(QStringLiteral("orv")));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(application, {});
    if (!process.waitForStarted(10000)) {
        std::fprintf(stderr, "terminal_bench: %s did not start\n", qPrintable(application));
        return {};
    }
    const qint64 pid = process.processId();
    // The shortcut goes nowhere until the window is up: type it again now and then,
    // as long as no shell runs the child.
    QDeadlineTimer opening(60000);
    // Stops pressing the shortcut once the child runs, after 60 s, when the application exits, or
    // when typing fails. After each press it polls every 20 ms for up to 3 s.
    while (!childRuns(pid, script) && !opening.hasExpired() && process.state() == QProcess::Running) {
        if (!display.typeControlShift(kKeyT, 300, 300))
            break;
        QDeadlineTimer wait(3000);
        while (!childRuns(pid, script) && !wait.hasExpired() && process.state() == QProcess::Running)
            QThread::msleep(20);
    }
    // An existing figures file also counts as success, since the child may already have finished
    // and left the process list before it was seen.
    if (!childRuns(pid, script) && !QFile::exists(figures)) {
        std::fprintf(stderr, "terminal_bench: the application opened no tab that ran the child\n");
        stop(process);
        return {};
    }
    // Allows the child up to ten minutes to write its figures.
    QDeadlineTimer done(600000);
    while (!QFile::exists(figures) && !done.hasExpired() && process.state() == QProcess::Running)
        QThread::msleep(20);
    const Span span = readSpan(figures, pid);
    stop(process);
    return span;
}
