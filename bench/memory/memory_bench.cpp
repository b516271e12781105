// Prints the resident memory of the idle application beside xterm's (and urxvt's
// when installed), each measured the same way: the process is started on the
// display, left alone until its memory stops moving, and read from
// /proc/PID/smaps_rollup (RSS, and PSS, which shares the libraries' pages among the
// processes that map them). The application is measured with its window alone,
// with one local-shell tab, and with N tabs more, all opened through its own
// shortcut (Ctrl+Shift+T, typed through XTEST); the shells are other processes and
// are not counted. Rounds alternate between the programs; medians are printed.
// A bare Qt Widgets window (memory_bare_window) is measured beside them: what any
// Qt program of this size keeps resident. --mappings N prints, from the last round,
// the N mappings with the most resident pages of the application's window alone
// and of the bare window, to show where the rest goes.
//
//   memory_bench [tabs, default 10] [--rounds N, default 3] [--mappings N] [--starts-only]
//
// --starts-only times the starts alone (each program is ended as soon as its
// window maps, after a pause for the machine to settle), for quick comparisons
// of start-up work; the memory figures need the full run. A first start of each
// program is not counted, the application starts first and last in turn, and the
// ratios are given both of the medians and round by round.
//
// Run it from a Release build on the harness display
// (scripts/test-harness.sh -- build/release/bin/memory_bench); without DISPLAY it
// starts an Xvfb of its own. Private settings and data folders keep the user's
// library and window frame out of the figures.

#include "bench/load/BusyProcesses.h"

#include "OVX11/Server/X11Authority.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XEventStream.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XExtensions.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct Memory {
    double rssMiB = 0;
    double pssMiB = 0;
    // Where the resident pages are: anonymous memory (heap, thread stacks), shared
    // memory (window surfaces handed to the X server), mapped files (code, fonts).
    double anonymousMiB = 0;
    double sharedMemoryMiB = 0;
    double filesMiB = 0;
    // Resident KiB by mapping name (a file's path, or [heap], [stack], [anon]).
    std::map<QByteArray, double> byMapping;
};

// Splits the resident size by kind of mapping, from /proc/PID/smaps.
void addBreakdown(qint64 pid, Memory& memory)
{
    QFile file(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return;
    double* bucket = &memory.anonymousMiB;
    double* mapping = nullptr;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            const QByteArray name = fields.size() >= 6 ? fields[5] : QByteArray();
            mapping = &memory.byMapping[name.isEmpty() ? QByteArray("[anon]") : name];
            if (name.startsWith("/memfd:") || name.startsWith("/SYSV") || name.startsWith("/dev/shm"))
                bucket = &memory.sharedMemoryMiB;
            else if (name.startsWith('/'))
                bucket = &memory.filesMiB;
            else
                bucket = &memory.anonymousMiB;
        } else if (fields.size() >= 2 && fields[0] == "Rss:") {
            *bucket += fields[1].toDouble() / 1024.0;
            if (mapping)
                *mapping += fields[1].toDouble();
        }
    }
}

// Every program is measured this long after its start at the earliest.
constexpr int kIdleAfterMs = 8000;

std::optional<Memory> readMemory(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Memory memory;
    bool seen = false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields[0] == "Rss:") {
            memory.rssMiB = fields[1].toDouble() / 1024.0;
            seen = true;
        } else if (fields[0] == "Pss:") {
            memory.pssMiB = fields[1].toDouble() / 1024.0;
        }
    }
    return seen ? std::optional(memory) : std::nullopt;
}

// Waits at least `minimumMs`, then until the resident size has not moved by more
// than 64 KiB for a second: start-up, the first paint and deferred work are then
// over (the application lets go of one-off code five seconds after its window
// shows or its tabs change).
std::optional<Memory> settledMemory(qint64 pid, int minimumMs = 0)
{
    QThread::msleep(minimumMs);
    QDeadlineTimer deadline(30000);
    std::optional<Memory> last;
    int steady = 0;
    while (!deadline.hasExpired()) {
        QThread::msleep(200);
        const std::optional<Memory> now = readMemory(pid);
        if (!now)
            return std::nullopt;
        if (last && std::abs(now->rssMiB - last->rssMiB) < 0.0625)
            ++steady;
        else
            steady = 0;
        last = now;
        if (steady >= 5) {
            addBreakdown(pid, *last);
            return last;
        }
    }
    return last;
}

int children(qint64 pid)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/children")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll().simplified();
        if (!text.isEmpty())
            count += int(text.count(' ')) + 1;
    }
    return count;
}

struct Display {
    QTemporaryDir dir;
    QProcess xvfb;
    QString name;
    QByteArray cookie;  // empty for a display without access control
    QString authorityFile;

    bool start()
    {
        if (const QByteArray existing = qgetenv("DISPLAY"); !existing.isEmpty()) {
            name = QString::fromLocal8Bit(existing);
            authorityFile = QString::fromLocal8Bit(qgetenv("XAUTHORITY"));
            return true;
        }
        const X11Authority authority = X11Authority::random();
        authorityFile = dir.filePath(QStringLiteral("auth"));
        QFile file(authorityFile);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(authority.xauthorityFile());
        file.close();
        cookie = authority.bytes();
        xvfb.start(QStringLiteral("/usr/bin/Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-auth"), authorityFile,
                    QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QByteArray out;
        QDeadlineTimer deadline(30000);
        // A loaded machine can keep Xvfb quiet for more than one read's wait: only
        // the deadline or its end gives up.
        while (!out.contains('\n') && !deadline.hasExpired() && xvfb.state() != QProcess::NotRunning) {
            xvfb.waitForReadyRead(1000);
            out += xvfb.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        name = QStringLiteral(":%1").arg(number);
        return ok;
    }

    QString socketPath() const { return QStringLiteral("/tmp/.X11-unix/X") + name.mid(name.indexOf(u':') + 1); }

    ~Display()
    {
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(5000);
        }
    }
};

// Types keys into whatever window has the focus, as a user would.
class Keyboard {
public:
    explicit Keyboard(const Display& display) : m_connection(display.socketPath(), display.cookie)
    {
        const auto info = XCore::parseQueryExtension(m_connection.reply(XCore::queryExtension("XTEST")).wait());
        m_xtest = info ? info->majorOpcode : 0;
    }
    bool usable() const { return m_xtest != 0; }

    void pointAt(int x, int y) { m_connection.send(XExt::xtestFakeInput(m_xtest, 6, 0, x, y)); }

    // Keycodes of the server's default evdev keymap.
    void controlShift(uint8_t keycode)
    {
        constexpr uint8_t kControl = 37, kShift = 50;
        for (const uint8_t down : {kControl, kShift, keycode})
            m_connection.send(XExt::xtestFakeInput(m_xtest, 2, down, 0, 0));
        for (const uint8_t up : {keycode, kShift, kControl})
            m_connection.send(XExt::xtestFakeInput(m_xtest, 3, up, 0, 0));
        m_connection.reply(XCore::getInputFocus()).wait();
    }

private:
    XConnection m_connection;
    uint8_t m_xtest = 0;
};

// Times a program's start until the server maps its first top-level window
// (without a window manager a top-level window is a child of the root).
class WindowWatch {
public:
    explicit WindowWatch(const Display& display) : m_connection(display.socketPath(), display.cookie)
    {
        constexpr uint32_t kSubstructureNotify = 1u << 19;
        m_connection.changeWindowEventMask(m_connection.setup().root, kSubstructureNotify);
        m_connection.reply(XCore::getInputFocus()).wait();
    }

    // Forgets what earlier programs did, then starts the clock: call right before the start.
    void arm()
    {
        while (m_connection.events()->waitNext(std::chrono::milliseconds(0))) {}
        m_clock.start();
    }

    // Milliseconds from arm() until a window was mapped, or nothing within the time-out.
    std::optional<double> waitForMap(int timeoutMs = 30000)
    {
        constexpr uint8_t kMapNotify = 19;
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const std::optional<QByteArray> event = m_connection.events()->waitNext(
                std::chrono::milliseconds(deadline.remainingTime()));
            if (!event)
                break;
            if (!event->isEmpty() && (uint8_t(event->at(0)) & 0x7f) == kMapNotify)
                return double(m_clock.nsecsElapsed()) / 1e6;
        }
        return std::nullopt;
    }

private:
    XConnection m_connection;
    QElapsedTimer m_clock;
};

QProcessEnvironment isolatedEnvironment(const Display& display, const QTemporaryDir& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name);
    if (!display.authorityFile.isEmpty())
        env.insert(QStringLiteral("XAUTHORITY"), display.authorityFile);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    if (QDir().mkpath(runtime))
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // A copy of the application running elsewhere for this user would otherwise
    // take the launch over, and the figures would be of a process that ended.
    env.insert(QStringLiteral("ORV_RUNTIME_DIR"), runtime);
    return env;
}

struct Program {
    QString label;
    QString path;
    QStringList arguments;
    std::vector<Memory> runs;
    std::vector<double> shownMs;
    // The application's start over this program's, from rounds where both showed.
    std::vector<double> pairedRatios;
};

struct AppFigures {
    std::vector<Memory> idle, oneTab, tabs;
    std::vector<double> shownMs;
};

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Time between a start and the next: what the previous program left running
// (its exit, the X server's clean-up) must not be counted in the next start.
constexpr int kPauseBetweenStartsMs = 400;

bool measureProgram(Program& program, const Display& display, WindowWatch& watch, bool startOnly)
{
    QTemporaryDir home;
    QProcess process;
    process.setProcessEnvironment(isolatedEnvironment(display, home));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());  // xterm's complaints about fonts
    watch.arm();
    process.start(program.path, program.arguments);
    if (!process.waitForStarted(10000))
        return false;
    if (const std::optional<double> shown = watch.waitForMap())
        program.shownMs.push_back(*shown);
    if (startOnly) {
        stop(process);
        QThread::msleep(kPauseBetweenStartsMs);
        return !program.shownMs.empty();
    }
    const std::optional<Memory> idle = settledMemory(process.processId(), kIdleAfterMs);
    stop(process);
    if (!idle)
        return false;
    program.runs.push_back(*idle);
    return true;
}

bool measureApp(const QString& path, const Display& display, Keyboard& keyboard, WindowWatch& watch, int tabs,
                AppFigures& figures, bool startOnly)
{
    QTemporaryDir home;
    QProcess process;
    process.setProcessEnvironment(isolatedEnvironment(display, home));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    watch.arm();
    process.start(path, {});
    if (!process.waitForStarted(10000)) {
        std::fprintf(stderr, "memory_bench: %s did not start\n", qPrintable(path));
        return false;
    }
    if (const std::optional<double> shown = watch.waitForMap())
        figures.shownMs.push_back(*shown);
    if (startOnly) {
        stop(process);
        QThread::msleep(kPauseBetweenStartsMs);
        return true;
    }
    const qint64 pid = process.processId();
    const std::optional<Memory> idle = settledMemory(pid, kIdleAfterMs);
    if (!idle) {
        process.waitForFinished(1000);
        std::fprintf(stderr, "memory_bench: the application ended while starting (%s, exit code %d)\n",
                     process.exitStatus() == QProcess::CrashExit ? "crashed" : "exited", process.exitCode());
        stop(process);
        return false;
    }
    // Without a window manager the focus follows the pointer: put it on the window.
    keyboard.pointAt(300, 300);
    constexpr uint8_t kKeyT = 28;
    const auto openTabs = [&](int total) {
        // A key typed while the window is still busy with the previous tab may
        // go nowhere: type it again after a while.
        for (int attempts = 0; children(pid) < total && attempts < 3 * total; ++attempts) {
            const int before = children(pid);
            keyboard.controlShift(kKeyT);
            QDeadlineTimer deadline(5000);
            while (children(pid) <= before && !deadline.hasExpired())
                QThread::msleep(20);
        }
        return children(pid) >= total;
    };
    // The first tab brings in what every tab shares (the terminal's code, its
    // fonts); the tabs after it show what one more tab costs.
    const bool opened = openTabs(1);
    const std::optional<Memory> oneTab = opened ? settledMemory(pid, kIdleAfterMs) : std::nullopt;
    const bool openedAll = opened && openTabs(1 + tabs);
    const std::optional<Memory> withTabs = openedAll ? settledMemory(pid, kIdleAfterMs) : std::nullopt;
    const int shells = children(pid);
    stop(process);
    if (!oneTab || !withTabs) {
        std::fprintf(stderr, "memory_bench: %d of %d tabs opened\n", shells, 1 + tabs);
        return false;
    }
    figures.idle.push_back(*idle);
    figures.oneTab.push_back(*oneTab);
    figures.tabs.push_back(*withTabs);
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median of each figure over the rounds; `scale` turns a difference into a per-tab figure.
Memory medianOf(const std::vector<Memory>& runs, const std::vector<Memory>* base = nullptr, double scale = 1)
{
    Memory out;
    for (double Memory::*field :
         {&Memory::rssMiB, &Memory::pssMiB, &Memory::anonymousMiB, &Memory::sharedMemoryMiB, &Memory::filesMiB}) {
        std::vector<double> values;
        for (size_t i = 0; i < runs.size(); ++i)
            values.push_back((runs[i].*field - (base ? (*base)[i].*field : 0.0)) / scale);
        out.*field = median(values);
    }
    return out;
}

void printMappings(const QByteArray& label, const Memory& m, int count)
{
    std::vector<std::pair<double, QByteArray>> rows;
    for (const auto& [name, kib] : m.byMapping)
        rows.emplace_back(kib, name);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("\n%s: the %d mappings with the most resident pages, KiB\n", label.constData(), count);
    for (size_t i = 0; i < rows.size() && i < size_t(count); ++i)
        std::printf("%8.0f  %s\n", rows[i].first, rows[i].second.constData());
}

// One row of medians; a program with no successful round says so instead of
// printing zeros that read like a figure.
void printRow(const QByteArray& label, const std::vector<Memory>& runs, const std::vector<Memory>* base = nullptr,
              double scale = 1, int decimals = 1)
{
    if (runs.empty() || (base && base->size() != runs.size())) {
        std::printf("%-40s did not run\n", label.constData());
        return;
    }
    const Memory m = medianOf(runs, base, scale);
    std::printf("%-40s %8.*f %8.*f %8.*f %8.*f %8.*f\n", label.constData(), decimals, m.rssMiB, decimals, m.pssMiB,
                decimals, m.anonymousMiB, decimals, m.sharedMemoryMiB, decimals, m.filesMiB);
}

}  // namespace

// Median and worst of the start times; for a peer, the ratio of the application's
// median to its median, and the median of the two's ratios round by round (which
// a machine whose speed drifts between rounds moves less).
void printStart(const QByteArray& label, const std::vector<double>& ms, const std::vector<double>* app = nullptr,
                const std::vector<double>* paired = nullptr)
{
    if (ms.empty()) {
        std::printf("%-40s did not run\n", label.constData());
        return;
    }
    std::printf("%-40s %8.0f %8.0f", label.constData(), median(ms), *std::max_element(ms.begin(), ms.end()));
    if (app && !app->empty())
        std::printf("   orvalis %.2fx", median(*app) / median(ms));
    if (paired && !paired->empty())
        std::printf(", by round %.2fx", median(*paired));
    std::printf("\n");
}

int main(int argc, char** argv)
{
    int load = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--load")
            load = std::max(0, QByteArray(argv[i + 1]).toInt());
    }
    // Forked before Qt starts any thread.
    BusyProcesses busy(load);
    QCoreApplication application(argc, argv);
    int tabs = 10;
    int rounds = 3;
    int mappings = 0;
    bool startOnly = false;
    const QStringList args = application.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--mappings") && i + 1 < args.size())
            mappings = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--starts-only"))
            startOnly = true;
        else if (args[i] == QStringLiteral("--load") && i + 1 < args.size())
            ++i;
        else
            tabs = std::max(1, args[i].toInt());
    }

    Display display;
    if (!display.start()) {
        std::fprintf(stderr, "memory_bench: no display\n");
        return 1;
    }
    std::unique_ptr<Keyboard> keyboard;
    try {
        keyboard = std::make_unique<Keyboard>(display);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "memory_bench: cannot connect to %s: %s\n", qPrintable(display.name), error.what());
        return 1;
    }
    if (!keyboard->usable()) {
        std::fprintf(stderr, "memory_bench: the display has no XTEST\n");
        return 1;
    }
    std::unique_ptr<WindowWatch> watch;
    try {
        watch = std::make_unique<WindowWatch>(display);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "memory_bench: cannot watch %s: %s\n", qPrintable(display.name), error.what());
        return 1;
    }

    const QString app = QCoreApplication::applicationDirPath() + QStringLiteral("/orvalis");
    std::vector<Program> peers;
    const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/memory_bare_window");
    if (QFile::exists(bare))
        peers.push_back({QStringLiteral("bare Qt Widgets window"), bare, {}, {}});
    if (const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm")); !xterm.isEmpty())
        peers.push_back({QStringLiteral("xterm"), xterm, {}, {}});
    if (const QString urxvt = QStandardPaths::findExecutable(QStringLiteral("urxvt")); !urxvt.isEmpty())
        peers.push_back({QStringLiteral("urxvt"), urxvt, {}, {}});

    AppFigures figures;
    if (startOnly) {
        // One start of each that is not counted: the first start after a while
        // finds the programs' files out of the page cache and the processor idle.
        AppFigures unused;
        measureApp(app, display, *keyboard, *watch, tabs, unused, startOnly);
        for (Program peer : peers)
            measureProgram(peer, display, *watch, startOnly);
    }
    for (int round = 0; round < rounds; ++round) {
        const size_t appBefore = figures.shownMs.size();
        const auto measureTheApp = [&] {
            if (!measureApp(app, display, *keyboard, *watch, tabs, figures, startOnly))
                std::fprintf(stderr, "memory_bench: round %d of the application failed\n", round + 1);
        };
        // Every other round the application starts last: a program started right
        // after another one's exit may find the machine busier than the first did.
        if (!startOnly || round % 2 == 0)
            measureTheApp();
        std::vector<size_t> peersBefore;
        for (Program& peer : peers) {
            peersBefore.push_back(peer.shownMs.size());
            if (!measureProgram(peer, display, *watch, startOnly))
                std::fprintf(stderr, "memory_bench: round %d of %s failed\n", round + 1, qPrintable(peer.label));
        }
        if (startOnly && round % 2 == 1)
            measureTheApp();
        if (figures.shownMs.size() == appBefore)
            continue;
        for (size_t i = 0; i < peers.size(); ++i)
            if (peers[i].shownMs.size() > peersBefore[i])
                peers[i].pairedRatios.push_back(figures.shownMs.back() / peers[i].shownMs.back());
    }

    std::printf("%d busy processes beside the run, load %s at its end\n", busy.count(),
                BusyProcesses::loadAverage().constData());
    std::printf("window shown after start, ms, %d rounds %28s %8s\n", rounds, "median", "worst");
    printStart("orvalis", figures.shownMs);
    for (const Program& peer : peers)
        printStart("  " + peer.label.toUtf8(), peer.shownMs, &figures.shownMs, &peer.pairedRatios);
    if (startOnly)
        return 0;
    std::printf("\nresident memory when idle, MiB, medians of %d rounds on %s\n", rounds, qPrintable(display.name));
    std::printf("%-40s %8s %8s %8s %8s %8s\n", "", "RSS", "PSS", "anon", "shm", "files");
    printRow("orvalis, window alone", figures.idle);
    printRow("orvalis, window with 1 local tab", figures.oneTab);
    printRow("orvalis, window with " + QByteArray::number(1 + tabs) + " local tabs", figures.tabs);
    printRow("  per idle tab after the first", figures.tabs, &figures.oneTab, tabs, 2);
    for (const Program& peer : peers) {
        printRow("  " + peer.label.toUtf8() + ", one window", peer.runs);
        if (peer.path.endsWith(QStringLiteral("memory_bare_window")) && !peer.runs.empty() && !figures.idle.empty())
            std::printf("%-40s %+8.1f\n", "    orvalis window alone, RSS beside it",
                        medianOf(figures.idle).rssMiB - medianOf(peer.runs).rssMiB);
    }
    if (mappings > 0) {
        if (!figures.idle.empty())
            printMappings("orvalis, window alone", figures.idle.back(), mappings);
        for (const Program& peer : peers)
            if (!peer.runs.empty())
                printMappings(peer.label.toUtf8(), peer.runs.back(), mappings);
    }
    return 0;
}
