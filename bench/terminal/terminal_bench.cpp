// Prints what a terminal costs for a large `cat`, ours beside the terminals installed
// here, every one run the same way:
//   - the child is the same shell script in each: it puts its terminal in raw mode
//     (stty raw -echo), notes the time and its terminal's CPU time, runs `cat` of the
//     file, sends a device-attributes query and waits for the answer, then notes the
//     time and CPU time again. A terminal can only answer once it has parsed every
//     earlier byte, so the figures run from the first byte to the last one parsed,
//     with the terminal's start-up and its closing outside them for all alike.
//   - CPU time is that of the terminal's whole process (all threads), from the
//     kernel's count for it (/proc/<pid>/stat, clock ticks), at those two moments.
// The figures:
//   bare pty    - the script on a pseudo-terminal whose output is read and dropped
//                 (the query answered by the reader): the floor for the wall time
//   libvterm    - libvterm's state layer with callbacks that do nothing (the reference
//                 the differential test compares our engine with)
//   VTState     - our parser and state machine with a screen that does nothing
//   engine      - the same bytes parsed into the cell grid, nothing drawn; and the
//                 highlighter's output for them, which the decorations lengthen (how
//                 many sequences they add is printed beside it)
//   view        - child -> pty -> engine -> OVTerminalView; then the same with the
//                 output highlighter in between, switched off and on; with the share
//                 of the CPU time the highlighter adds
//   highlighter - the output highlighter alone over the same bytes, switched on and off
//   peers       - urxvt and st (as stterm), on the X display in DISPLAY (xterm with
//                 --xterm)
// for three texts: plain log lines, the same with colour escapes, and a realistic
// mixed log (addresses, URLs, paths, error and warning words, SGR colours, long and
// short lines) that gives the highlighter real work. Each figure is the median of
// interleaved runs; the worst run is printed beside it.
//
//   terminal_bench [megabytes] [--runs N] [--engine] [--no-peers] [--xterm]
//     megabytes  of each kind of text (default 64)
//     --runs     each figure is the median of N runs (default 5), taken in turns
//                (one run of every measurement, then the next round), so a load that
//                comes and goes on a shared machine falls on all of them alike
//     --engine   no pty, no view and no peers: steady enough to run under callgrind
//     --no-peers leave the other terminals out
//     --highlighter  the highlighter alone (for a profiler)
//     --decorated    the engine alone on the highlighter's output (for a profiler)
//     --plain, --coloured, --mixed  only that kind of text
// Our view draws on the platform in QT_QPA_PLATFORM (offscreen when unset); run it
// with QT_QPA_PLATFORM=xcb on the peers' display to draw where they draw.

#include "OVTerminal/LaunchFailureText.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/Text/OutputHighlighter.h"
#include "OVTerminal/TerminalOutputHighlighterAdapter.h"
#include "OVPlatform/Core/PtyProcess.h"
#include "OVTerminal/Engine/TerminalEmulator.h"
#include "OVTerminal/Engine/VTState.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <vterm.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <QProcess>
#include <QStandardPaths>

namespace {

QByteArray makeText(qsizetype bytes, bool coloured)
{
    QByteArray out;
    out.reserve(bytes + 256);
    int n = 0;
    while (out.size() < bytes) {
        char number[16];
        auto end = std::to_chars(number, number + sizeof number, n++).ptr;
        if (coloured)
            out += "\x1b[32m2026-12-12 10:00:00\x1b[0m \x1b[1;33mINFO\x1b[0m worker ";
        else
            out += "2026-12-12 10:00:00 INFO worker ";
        out.append(number, end - number);
        out += " processed request /api/v1/items?id=";
        out.append(number, end - number);
        out += " in 12 ms status=200 bytes=4096\r\n";
    }
    return out;
}

// A log as a busy service writes it: timestamps, levels with their colours on some
// lines, client addresses (v4 and v6), URLs, file paths, error and warning words,
// short lines and long ones (stack frames, JSON bodies, wrapped command lines).
QByteArray makeMixedLog(qsizetype bytes)
{
    static const char* const levels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    static const char* const levelColours[] = {"\x1b[32m", "\x1b[32m", "\x1b[32m", "\x1b[2m", "\x1b[33m", "\x1b[1;31m"};
    static const char* const paths[] = {"/var/log/nginx/access.log", "/etc/ssl/certs/ca-bundle.crt",
                                        "/home/deploy/releases/2026-12-12/app/config.yml", "./build/obj/main.o",
                                        "~/src/orvalis/OVTerminal/Engine/VTState.cpp"};
    static const char* const hosts[] = {"api.example.com", "cdn.example.net", "git.internal.example.org"};
    QByteArray out;
    out.reserve(bytes + 4096);
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const auto number = [&out](uint32_t n) {
        char digits[16];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    };
    int line = 0;
    while (out.size() < bytes) {
        ++line;
        const uint32_t r = next();
        const bool colour = r % 3 == 0;
        const size_t level = r / 3 % 6;
        out += "2026-12-12T10:";
        number(10 + line / 60 % 50);
        out += ':';
        number(10 + line % 50);
        out += ".";
        number(100 + r % 900);
        out += "Z ";
        if (colour)
            out += levelColours[level];
        out += levels[level];
        if (colour)
            out += "\x1b[0m";
        switch (r / 18 % 8) {
        case 0:
            out += " ok";
            break;
        case 1:
            out += " client 10.";
            number(r % 256);
            out += '.';
            number(r / 256 % 256);
            out += '.';
            number(r / 65536 % 256);
            out += " GET https://";
            out += hosts[r % 3];
            out += "/v2/items/";
            number(r % 100000);
            out += "?expand=owner&page=";
            number(r % 40);
            out += " 200 ";
            number(r % 9000);
            out += " bytes in ";
            number(r % 300);
            out += " ms";
            break;
        case 2:
            out += " failed to open ";
            out += paths[r % 5];
            out += ": No such file or directory (errno 2), retrying in 5 s";
            break;
        case 3:
            out += " warning: connection from fe80::1c2b:";
            number(r % 9999);
            out += ":ae4f%eth0 port ";
            number(1024 + r % 60000);
            out += " closed by peer";
            break;
        case 4:
            out += " request body {\"id\": ";
            number(r);
            out += ", \"name\": \"worker-";
            number(r % 64);
            out += "\", \"tags\": [\"blue\", \"green\"], \"upstream\": \"http://192.168.";
            number(r % 256);
            out += ".";
            number(r / 7 % 256);
            out += ":8080/health\", \"note\": \"the quick brown fox jumps over the lazy dog, "
                   "again and again, until the line is long enough to wrap twice on a wide screen\"}";
            break;
        case 5:
            out += " \x1b[1mstack\x1b[22m: at Worker.run (/srv/app/lib/worker.js:";
            number(r % 900);
            out += ":17) at Queue.drain (/srv/app/lib/queue.js:";
            number(r % 300);
            out += ":5) at process.processTicksAndRejections (node:internal/process/task_queues:95:5)";
            break;
        case 6:
            out += " error: upload of build/artifacts/release-";
            number(r % 1000);
            out += ".tar.gz to s3://bucket/releases failed: timeout after 30000 ms";
            break;
        default:
            out += " \x1b[36mcache\x1b[39m hit ratio 0.";
            number(r % 100);
            break;
        }
        out += "\r\n";
    }
    return out;
}

double megabytes(qsizetype bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// The child of every terminal (see the top of the file). $1 is the file, $2 where
// the figures go: the start time and the terminal's /proc stat line, then the same
// once the answer to the query has come back.
const char* const kChildScript = R"(stty raw -echo
t0=$(date +%s%N)
read -r s0 < /proc/$PPID/stat
cat "$1"
printf '\033[c'
while :; do b=$(dd bs=1 count=1 2>/dev/null); [ "$b" = c ] && break; [ -z "$b" ] && exit 1; done
t1=$(date +%s%N)
read -r s1 < /proc/$PPID/stat
printf '%s\n%s\n%s\n%s\n' "$t0" "$s0" "$t1" "$s1" > "$2"
)";

QStringList childArguments(const QString& file, const QString& figures)
{
    return {QStringLiteral("-c"), QString::fromLatin1(kChildScript), QStringLiteral("sh"), file, figures};
}

// What one run cost, from the child's own notes.
struct Span {
    double wall = -1;  // seconds from the first byte to the answer
    double cpu = -1;   // seconds of CPU time of the terminal's process meanwhile
};

// pid, and user + system clock ticks, of a /proc/<pid>/stat line.
bool parseStat(const QByteArray& line, long long& pid, long long& ticks)
{
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    std::from_chars(line.constData(), line.constData() + line.indexOf(' '), pid);
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: state is field 3, utime field 14, stime field 15.
    if (fields.size() < 13)
        return false;
    ticks = fields[11].toLongLong() + fields[12].toLongLong();
    return true;
}

Span readSpan(const QString& path, qint64 terminalPid)
{
    QFile file(path);
    Span span;
    if (!file.open(QIODevice::ReadOnly))
        return span;
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    QFile::remove(path);
    if (lines.size() < 4)
        return span;
    long long pid0 = 0, pid1 = 0, ticks0 = 0, ticks1 = 0;
    if (!parseStat(lines[1], pid0, ticks0) || !parseStat(lines[3], pid1, ticks1))
        return span;
    if (pid0 != terminalPid || pid1 != terminalPid) {
        std::printf("  (the child's parent is %lld, not the terminal %lld)\n", pid0,
                    static_cast<long long>(terminalPid));
        return span;
    }
    span.wall = double(lines[2].toLongLong() - lines[0].toLongLong()) / 1e9;
    span.cpu = double(ticks1 - ticks0) / double(sysconf(_SC_CLK_TCK));
    return span;
}

const QSize kGrid(115, 40);

// The machine's load (1, 5, 15 minutes), printed with the figures.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? QString::fromLatin1(fields[0] + ' ' + fields[1] + ' ' + fields[2]) : QString();
}

Span barePty(const QString& file, const QString& figures)
{
    PtyProcess process;
    QEventLoop loop;
    QByteArray tail;
    QObject::connect(&process, &PtyProcess::outputReceived, [&](const QByteArray& b) {
        // Only the query ends the file's bytes with ESC [ c: answer it as a terminal would.
        tail = (tail + b.right(3)).right(3);
        if (tail == "\x1b[c")
            process.write("\x1b[?1;2c");
    });
    QObject::connect(&process, &PtyProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &PtyProcess::launchFailed, &loop, &QEventLoop::quit);
    process.start("/bin/sh", childArguments(file, figures), {"PATH=/usr/bin:/bin"}, "sh", std::nullopt,
                  {uint16_t(kGrid.height()), uint16_t(kGrid.width())});
    loop.exec();
    return readSpan(figures, getpid());
}

constexpr qsizetype WriteChunk = 64 * 1024;

qint64 libvtermAlone(const QByteArray& text)
{
    static const VTermStateCallbacks nothing = {
        [](VTermGlyphInfo*, VTermPos, void*) { return 1; },
        [](VTermPos, VTermPos, int, void*) { return 1; },
        [](VTermRect, int, int, void*) { return 1; },
        [](VTermRect, VTermRect, void*) { return 1; },
        [](VTermRect, int, void*) { return 1; },
        [](void*) { return 1; },
        [](VTermAttr, VTermValue*, void*) { return 1; },
        [](VTermProp, VTermValue*, void*) { return 1; },
        [](void*) { return 1; },
        [](int, int, VTermPos*, void*) { return 1; },
        nullptr,
    };
    VTerm* vt = vterm_new(50, 160);
    vterm_set_utf8(vt, 1);
    VTermState* state = vterm_obtain_state(vt);
    vterm_state_set_callbacks(state, &nothing, nullptr);
    vterm_state_reset(state, 1);
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < text.size(); at += WriteChunk)
        vterm_input_write(vt, text.constData() + at, size_t(std::min(WriteChunk, text.size() - at)));
    qint64 ms = timer.elapsed();
    vterm_free(vt);
    return ms;
}

// A grid that keeps nothing: what is left is the parser and the state machine.
struct NullScreen : VTScreen {
    void putAscii(int, int, const char*, size_t) override {}
    void putGlyph(int, int, const char32_t*, int, int) override {}
    void appendMarks(int, int, const char32_t*, int) override {}
    void setWrapped(int) override {}
    void scrollRect(const VTRect&, int, int) override {}
    void erase(const VTRect&) override {}
    void setPen(const TerminalPen&) override {}
    void moveCursor(int, int) override {}
    uint16_t linkId(const QString&) override { return 0; }
    void setCursorVisible(bool) override {}
    void setCursorBlink(bool) override {}
    void setCursorShape(CursorShape) override {}
    void setMouseMode(MouseMode) override {}
    void setReverseVideo(bool) override {}
    void setAlternateScreen(bool) override {}
    void setTitle(const QString&) override {}
    void osc(const char*, size_t) override {}
    void bell() override {}
    void reply(const char*, size_t) override {}
    void screenAlignment() override {}
    void clearScrollback() override {}
    void resizeGrid(int, int, int&, int&) override {}
};

qint64 stateAlone(const QByteArray& text)
{
    NullScreen screen;
    VTState state(50, 160, screen);
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < text.size(); at += WriteChunk)
        state.write(text.constData() + at, size_t(std::min(WriteChunk, text.size() - at)));
    return timer.elapsed();
}

struct NullClient : TerminalEmulatorClient {
    void emulatorOutput(const char*, size_t) override {}
};

qint64 engineOnly(const QByteArray& text)
{
    NullClient client;
    TerminalEmulator emulator(50, 160, &client);
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < text.size(); at += WriteChunk)
        emulator.write(text.constData() + at, size_t(std::min(WriteChunk, text.size() - at)));
    return timer.elapsed();
}

// The text as the highlighter hands it to the engine, decorations and all.
QByteArray highlighted(const QByteArray& text)
{
    OutputHighlighter highlighter;
    QByteArray out;
    out.reserve(text.size() + text.size() / 2);
    for (qsizetype at = 0; at < text.size(); at += WriteChunk)
        out += highlighter.process(QByteArrayView(text).sliced(at, std::min(WriteChunk, text.size() - at)));
    out += highlighter.flush();
    return out;
}

// The highlighter by itself over the text in the chunks a pty delivers.
qint64 highlighterAlone(const QByteArray& text, bool on)
{
    OutputHighlighter highlighter;
    highlighter.setEnabled(on);
    qsizetype out = 0;
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < text.size(); at += WriteChunk)
        out += highlighter.process(QByteArrayView(text).sliced(at, std::min(WriteChunk, text.size() - at))).size();
    out += highlighter.flush().size();
    qint64 ms = timer.elapsed();
    if (out < text.size())
        std::printf("  (the highlighter lost bytes)\n");
    return ms;
}

struct CountingView : OVTerminalView {
    using OVTerminalView::OVTerminalView;
    int paints = 0;
    qint64 paintNs = 0;
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        QElapsedTimer t;
        t.start();
        OVTerminalView::paintEvent(e);
        paintNs += t.nsecsElapsed();
    }
};

enum class Filter { None, HighlighterOff, HighlighterOn };

// CPU time of the calling thread: what the GUI thread spent, whatever else the machine ran.
double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU time of this process's threads with the given name, from the scheduler's own
// count (nanoseconds): the output thread's work, however loaded the machine is.
double namedThreadSeconds(const char* name)
{
    double seconds = 0;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = schedstat.readAll();
        const qsizetype space = fields.indexOf(' ');
        long long ns = 0;
        std::from_chars(fields.constData(), fields.constData() + (space < 0 ? fields.size() : space), ns);
        seconds += double(ns) / 1e9;
    }
    return seconds;
}

struct ViewRun {
    Span span;
    double guiSeconds = 0;
    double parseSeconds = 0;
    int paints = 0;
    double paintSeconds = 0;
    QSize grid;
};

ViewRun throughView(const QString& file, const QString& figures, Filter filter)
{
    TerminalSession session;
    CountingView view(session);
    if (filter != Filter::None) {
        auto highlighter = std::make_unique<TerminalOutputHighlighterAdapter>();
        highlighter->setEnabled(filter == Filter::HighlighterOn);
        session.setOutputFilter(std::move(highlighter));
    }
    view.resize(1280, 800);
    view.show();
    QElapsedTimer wait;
    wait.start();
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QEventLoop loop;
    QObject::connect(&session, &TerminalSession::finished, &loop, &QEventLoop::quit);
    QObject::connect(&session, &TerminalSession::launchFailed, &loop, [&loop](const PtyProcess::LaunchFailure& f) {
        std::printf("  launch failed: %s\n", qPrintable(launchFailureText(f)));
        loop.quit();
    });
    ViewRun run;
    const double gui = threadSeconds();
    session.start("/bin/sh", childArguments(file, figures), {"PATH=/usr/bin:/bin"}, "sh", std::nullopt);
    loop.exec();
    run.span = readSpan(figures, getpid());
    run.guiSeconds = threadSeconds() - gui;
    // The session's output thread lives as long as the session: all of its time is this run's.
    run.parseSeconds = namedThreadSeconds("orv-term-parse");
    run.paints = view.paints;
    run.paintSeconds = double(view.paintNs) / 1e9;
    run.grid = QSize(view.columns(), view.rows());
    return run;
}

// A peer terminal running the same child on the same grid; nothing when the terminal
// is not installed or does not start.
Span peerRun(const QString& program, const QString& file, const QString& figures)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
        return {};
    QProcess process;
    process.setProgram(path);
    const QString geometry = QStringLiteral("%1x%2").arg(kGrid.width()).arg(kGrid.height());
    process.setArguments(QStringList{program == QLatin1String("stterm") ? "-g" : "-geometry", geometry, "-e", "/bin/sh"}
                         + childArguments(file, figures));
    process.start();
    if (!process.waitForStarted(5000))
        return {};
    const qint64 pid = process.processId();
    if (!process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return readSpan(figures, pid);
}

struct Figures {
    double median = -1;
    double worst = -1;
};

Figures summarize(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const QByteArray display = qgetenv("DISPLAY");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int mb = 64;
    int runs = 5;
    bool engineOnlyRun = false;
    bool peers = true;
    bool xterm = false;
    bool highlighterOnly = false;
    bool decoratedOnly = false;
    bool texts[3] = {true, true, true};  // plain, coloured, mixed
    bool textChosen = false;
    const auto only = [&](int kind) {
        if (!textChosen)
            texts[0] = texts[1] = texts[2] = false;
        textChosen = true;
        texts[kind] = true;
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--engine") == 0)
            engineOnlyRun = true;
        else if (std::strcmp(argv[i], "--highlighter") == 0)
            highlighterOnly = engineOnlyRun = true;
        else if (std::strcmp(argv[i], "--decorated") == 0)
            decoratedOnly = engineOnlyRun = true;
        else if (std::strcmp(argv[i], "--plain") == 0)
            only(0);
        else if (std::strcmp(argv[i], "--coloured") == 0)
            only(1);
        else if (std::strcmp(argv[i], "--mixed") == 0)
            only(2);
        else if (std::strcmp(argv[i], "--no-peers") == 0)
            peers = false;
        else if (std::strcmp(argv[i], "--xterm") == 0)
            xterm = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            std::from_chars(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1]), runs), ++i;
        else
            std::from_chars(argv[i], argv[i] + std::strlen(argv[i]), mb);
    }
    mb = std::max(mb, 1);
    runs = std::max(runs, 1);
    QTemporaryDir dir;
    const QString figures = dir.filePath(QStringLiteral("figures"));
    std::printf("terminal_bench: platform %s, grid %dx%d, %d CPUs, load %s\n", qPrintable(QApplication::platformName()),
                kGrid.width(), kGrid.height(), QThread::idealThreadCount(), qPrintable(loadAverage()));
    static const char* const kinds[] = {"plain", "coloured", "mixed log"};
    for (int kind = 0; kind < 3; ++kind) {
        if (!texts[kind])
            continue;
        const qsizetype size = qsizetype(mb) * 1024 * 1024;
        QByteArray text = kind == 2 ? makeMixedLog(size) : makeText(size, kind == 1);
        QString file = dir.filePath(QStringLiteral("text-%1.txt").arg(kind));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        f.close();
        std::printf("%s text, %d MB, median (and worst) of %d interleaved runs:\n", kinds[kind], mb, runs);

        // Every measurement once per round, the rounds one after another. A run gives
        // its wall time and, where it has one, the CPU time of the terminal's process.
        struct Measure {
            std::string what;
            std::function<Span()> run;
            bool terminal = false;  // a whole terminal: compared with the floor and the peers
            std::vector<double> wall, cpu;
            ViewRun fastestView;
            std::vector<double> gui, parse;  // per thread, for a view
        };
        std::vector<Measure> measures;
        const auto inProcess = [](const std::function<qint64()>& f) {
            return [f] {
                const qint64 ms = f();
                return Span{double(ms) / 1000.0, -1};
            };
        };
        if (!engineOnlyRun)
            measures.push_back(
                {"bare pty (read and dropped)", [&] { return barePty(file, figures); }, false, {}, {}, {}});
        if (!highlighterOnly && !decoratedOnly) {
            measures.push_back(
                {"libvterm state layer alone", inProcess([&] { return libvtermAlone(text); }), false, {}, {}, {}});
            measures.push_back(
                {"VTState alone (parser + state)", inProcess([&] { return stateAlone(text); }), false, {}, {}, {}});
            measures.push_back(
                {"engine only (no pty, no drawing)", inProcess([&] { return engineOnly(text); }), false, {}, {}, {}});
        }
        size_t decoratedIndex = size_t(-1);
        QByteArray decoratedNote;
        if (!highlighterOnly) {
            // What the decorations cost the engine: the same text as the highlighter
            // hands it on.
            QByteArray decorated = highlighted(text);
            decoratedNote = QByteArrayLiteral("%1 M colour sequences added, %2 MB")
                                .replace("%1", QByteArray::number((decorated.count('\x1b') - text.count('\x1b')) / 1e6,
                                                                  'f', 2))
                                .replace("%2", QByteArray::number(megabytes(decorated.size() - text.size()), 'f', 1));
            decoratedIndex = measures.size();
            measures.push_back({"engine only, decorated text",
                                inProcess([&, decorated = std::move(decorated)] { return engineOnly(decorated); }),
                                false,
                                {},
                                {},
                                {}});
        }
        if (!decoratedOnly)
            measures.push_back(
                {"highlighter alone, on", inProcess([&] { return highlighterAlone(text, true); }), false, {}, {}, {}});
        // Switched off it still follows the escape sequences and copies the text: what
        // the filter costs before it colours anything.
        if (!highlighterOnly && !decoratedOnly)
            measures.push_back({"highlighter alone, off",
                                inProcess([&] { return highlighterAlone(text, false); }),
                                false,
                                {},
                                {},
                                {}});
        struct {
            Filter filter;
            const char* what;
        } views[] = {
            {Filter::None, "orvalis view, no highlighter"},
            {Filter::HighlighterOff, "orvalis view, highlighter off"},
            {Filter::HighlighterOn, "orvalis view, highlighter on"},
        };
        const size_t firstView = measures.size();
        if (!engineOnlyRun) {
            for (const auto& v : views) {
                const size_t index = measures.size();
                measures.push_back({v.what, {}, true, {}, {}, {}});
                measures.back().run = [&, index, filter = v.filter] {
                    ViewRun run = throughView(file, figures, filter);
                    measures[index].gui.push_back(run.guiSeconds);
                    measures[index].parse.push_back(run.parseSeconds);
                    ViewRun& fastest = measures[index].fastestView;
                    if (run.span.wall >= 0 && (fastest.span.wall < 0 || run.span.wall < fastest.span.wall))
                        fastest = run;
                    return run.span;
                };
            }
        }
        const size_t firstPeer = measures.size();
        if (!engineOnlyRun && peers && !display.isEmpty()) {
            std::vector<const char*> installed;
            for (const char* peer : {"urxvt", "stterm", "xterm"}) {
                if ((xterm || std::strcmp(peer, "xterm") != 0)
                    && !QStandardPaths::findExecutable(QString::fromLatin1(peer)).isEmpty())
                    installed.push_back(peer);
            }
            for (const char* peer : installed) {
                measures.push_back({std::string(peer) + " (on " + display.toStdString() + ")",
                                    [&, peer] { return peerRun(QString::fromLatin1(peer), file, figures); },
                                    true,
                                    {},
                                    {},
                                    {}});
            }
        }
        for (int round = 0; round < runs; ++round) {
            for (Measure& m : measures) {
                const Span span = m.run();
                if (span.wall >= 0)
                    m.wall.push_back(span.wall);
                if (span.cpu >= 0)
                    m.cpu.push_back(span.cpu);
            }
        }

        const double floor = engineOnlyRun ? -1 : summarize(measures[0].wall).median;
        std::map<std::string, double> peerCPU;
        for (size_t i = firstPeer; i < measures.size(); ++i)
            peerCPU[measures[i].what.substr(0, measures[i].what.find(' '))] = summarize(measures[i].cpu).median;
        double viewCPU = -1;
        for (size_t i = 0; i < measures.size(); ++i) {
            const Measure& m = measures[i];
            const Figures wall = summarize(m.wall);
            if (wall.median < 0) {
                std::printf("  %-34s did not run\n", m.what.c_str());
                continue;
            }
            const double seconds = std::max(wall.median, 0.001);
            std::printf("  %-34s %6.2f s (worst %6.2f) = %7.1f MB/s", m.what.c_str(), wall.median, wall.worst,
                        megabytes(text.size()) / seconds);
            if (m.terminal && floor > 0)
                std::printf("  %.2fx floor", wall.median / floor);
            if (i == decoratedIndex)
                std::printf("  (%s)", decoratedNote.constData());
            std::printf("\n");
            const Figures cpu = summarize(m.cpu);
            if (cpu.median >= 0) {
                std::printf("  %-34s %6.2f s (worst %6.2f)", "    CPU, whole process", cpu.median, cpu.worst);
                if (m.terminal) {
                    for (const auto& [peer, peerSeconds] : peerCPU) {
                        if (peerSeconds > 0 && m.what.rfind(peer, 0) != 0)
                            std::printf(", %.2fx %s", cpu.median / peerSeconds, peer.c_str());
                    }
                }
                if (i == firstView)
                    viewCPU = cpu.median;
                else if (i == firstView + 2 && viewCPU >= 0 && cpu.median > 0)
                    std::printf(", highlighter share %.0f %%", 100.0 * (cpu.median - viewCPU) / cpu.median);
                std::printf("\n");
            }
            const bool isView = i >= firstView && i < firstPeer;
            if (!isView)
                continue;
            const ViewRun& fastest = m.fastestView;
            std::printf("  %-34s %6.2f s GUI thread, %.2f s output thread (medians, start-up included)\n",
                        "    threads", summarize(m.gui).median, summarize(m.parse).median);
            if (i == firstView)
                std::printf("  %-34s %6d (%dx%d cells, %.2f ms each)\n", "    repaints of the view", fastest.paints,
                            fastest.grid.width(), fastest.grid.height(),
                            fastest.paints ? fastest.paintSeconds * 1000.0 / fastest.paints : 0.0);
        }
    }
    std::printf("load after the runs: %s\n", qPrintable(loadAverage()));
    return 0;
}
