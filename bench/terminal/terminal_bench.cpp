// Prints how many megabytes per second of child output the terminal takes in:
//   bare pty   - `cat` through a pseudo-terminal, output thrown away (the limit)
//   libvterm   - libvterm's state layer with callbacks that do nothing (the reference
//                the differential test compares our engine with)
//   VTState    - our parser and state machine with a screen that does nothing (the
//                same measure for our own engine)
//   engine     - the same bytes parsed into the cell grid, nothing drawn
//   view       - child -> pty -> engine -> OVTerminalView, drawn offscreen; then the
//                same with the output highlighter in between, switched off and on;
//                with the CPU time of the GUI thread and of the output thread
//                (highlighter and engine), which a loaded machine does not blur
//   highlighter - the output highlighter alone over the same bytes
//   peers      - the same `cat` in the terminals installed here (xterm, urxvt, st as stterm),
//                on the X display in DISPLAY, as long as the terminal runs
// for plain log text and for text with colour escapes. The ratios compare each figure
// with the bare pty and with the peers (time / time: below 1 is faster).
//
//   terminal_bench [megabytes] [--runs N] [--engine] [--no-peers]
//     megabytes  of each kind of text (default 64)
//     --runs     each figure is the median of N runs (default 5), taken in turns
//                (one run of every measurement, then the next round), so a load that
//                comes and goes on a shared machine falls on all of them alike
//     --engine   no pty, no view and no peers: steady enough to run under callgrind
//     --no-peers leave the other terminals out
//     --highlighter  the highlighter alone (for a profiler)
//     --plain, --coloured  only that kind of text

#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/OutputHighlighter.h"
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
#include <QWindow>

#include <vterm.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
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

double megabytes(qsizetype bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void report(const char* what, qsizetype bytes, qint64 ms)
{
    double seconds = double(ms > 0 ? ms : 1) / 1000.0;
    std::printf("  %-34s %8.1f MB in %6.2f s  = %8.1f MB/s\n", what, megabytes(bytes), seconds,
                megabytes(bytes) / seconds);
}

qint64 barePty(const QString& file, qsizetype expected)
{
    PtyProcess process;
    QEventLoop loop;
    qsizetype got = 0;
    QObject::connect(&process, &PtyProcess::outputReceived, [&](const QByteArray& b) { got += b.size(); });
    QObject::connect(&process, &PtyProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &PtyProcess::launchFailed, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    // raw mode: the line discipline passes the bytes as they are
    process.start("/bin/sh", {"-c", "stty raw -echo; exec cat \"$0\"", file}, {"PATH=/usr/bin:/bin"}, "sh",
                  std::nullopt, {50, 160});
    loop.exec();
    qint64 ms = timer.elapsed();
    if (got < expected)
        std::printf("  (bare pty delivered only %lld of %lld bytes)\n", qlonglong(got), qlonglong(expected));
    return ms;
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
    qint64 ms = std::numeric_limits<qint64>::max();
    double guiSeconds = 0;
    double parseSeconds = 0;
    int paints = 0;
    double paintSeconds = 0;
    QSize grid;
};

ViewRun throughView(const QString& file, Filter filter)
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
        std::printf("  launch failed: %s\n", qPrintable(OVTerminalView::launchFailureText(f)));
        loop.quit();
    });
    ViewRun run;
    QElapsedTimer timer;
    timer.start();
    double gui = threadSeconds();
    session.start("/bin/sh", {"-c", "stty raw -echo; exec cat \"$0\"", file}, {"PATH=/usr/bin:/bin"}, "sh",
                  std::nullopt);
    loop.exec();
    run.ms = timer.elapsed();
    run.guiSeconds = threadSeconds() - gui;
    // The session's output thread lives as long as the session: all of its time is this run's.
    run.parseSeconds = namedThreadSeconds("orv-term-parse");
    run.paints = view.paints;
    run.paintSeconds = double(view.paintNs) / 1e9;
    run.grid = QSize(view.columns(), view.rows());
    return run;
}

// The time a peer terminal takes to run `cat` of the file and close, or -1 when the
// terminal is not installed or does not start.
qint64 peerRun(const QString& program, const QString& file)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
        return -1;
    QProcess process;
    process.setProgram(path);
    // The same grid as the view: 115 x 40 cells.
    process.setArguments({program == QLatin1String("stterm") ? "-g" : "-geometry", "115x40", "-e", "/bin/cat", file});
    QElapsedTimer timer;
    timer.start();
    process.start();
    if (!process.waitForStarted(5000))
        return -1;
    if (!process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? timer.elapsed() : -1;
}

qint64 median(std::vector<qint64> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    bool highlighterOnly = false;
    bool plainText = true;
    bool colouredText = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--engine") == 0)
            engineOnlyRun = true;
        else if (std::strcmp(argv[i], "--highlighter") == 0)
            highlighterOnly = engineOnlyRun = true;
        else if (std::strcmp(argv[i], "--plain") == 0)
            colouredText = false;
        else if (std::strcmp(argv[i], "--coloured") == 0)
            plainText = false;
        else if (std::strcmp(argv[i], "--no-peers") == 0)
            peers = false;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            std::from_chars(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1]), runs), ++i;
        else
            std::from_chars(argv[i], argv[i] + std::strlen(argv[i]), mb);
    }
    mb = std::max(mb, 1);
    runs = std::max(runs, 1);
    QTemporaryDir dir;
    for (bool coloured : {false, true}) {
        if (!(coloured ? colouredText : plainText))
            continue;
        QByteArray text = makeText(qsizetype(mb) * 1024 * 1024, coloured);
        QString file = dir.filePath(coloured ? "coloured.txt" : "plain.txt");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        f.close();
        std::printf("%s text, %d MB, median of %d interleaved runs (engine: 160x50 cells):\n",
                    coloured ? "coloured" : "plain", mb, runs);

        // Every measurement once per round, the rounds one after another.
        struct Measure {
            std::string what;
            std::function<qint64()> run;
            std::vector<qint64> times;
            ViewRun fastestView;
        };
        std::vector<Measure> measures;
        if (!engineOnlyRun)
            measures.push_back({"bare pty (cat to nowhere)", [&] { return barePty(file, text.size()); }, {}, {}});
        if (!highlighterOnly) {
            measures.push_back({"libvterm state layer alone", [&] { return libvtermAlone(text); }, {}, {}});
            measures.push_back({"VTState alone (parser + state)", [&] { return stateAlone(text); }, {}, {}});
            measures.push_back({"engine only (no pty, no drawing)", [&] { return engineOnly(text); }, {}, {}});
        }
        measures.push_back({"highlighter alone, on", [&] { return highlighterAlone(text, true); }, {}, {}});
        struct {
            Filter filter;
            const char* what;
        } views[] = {
            {Filter::None, "pty -> engine -> view (offscreen)"},
            {Filter::HighlighterOff, "  + highlighter, off"},
            {Filter::HighlighterOn, "  + highlighter, on"},
        };
        const size_t firstView = measures.size();
        if (!engineOnlyRun) {
            for (const auto& v : views) {
                const size_t index = measures.size();
                measures.push_back({v.what, {}, {}, {}});
                measures.back().run = [&, index, filter = v.filter] {
                    ViewRun run = throughView(file, filter);
                    if (run.ms < measures[index].fastestView.ms)
                        measures[index].fastestView = run;
                    return run.ms;
                };
            }
        }
        const size_t firstPeer = measures.size();
        if (!engineOnlyRun && peers && !display.isEmpty()) {
            for (const char* peer : {"xterm", "urxvt", "stterm"}) {
                if (QStandardPaths::findExecutable(QString::fromLatin1(peer)).isEmpty())
                    continue;
                measures.push_back({std::string(peer) + " (same cat, on " + display.toStdString() + ")",
                                    [&, peer] { return peerRun(QString::fromLatin1(peer), file); },
                                    {},
                                    {}});
            }
        }
        for (int round = 0; round < runs; ++round) {
            for (Measure& m : measures) {
                const qint64 ms = m.run();
                if (ms >= 0)
                    m.times.push_back(ms);
            }
        }

        const qint64 pty = engineOnlyRun ? -1 : median(measures[0].times);
        std::map<std::string, qint64> peerTimes;
        for (size_t i = firstPeer; i < measures.size(); ++i)
            peerTimes[measures[i].what.substr(0, measures[i].what.find(' '))] = median(measures[i].times);
        for (size_t i = 0; i < measures.size(); ++i) {
            const Measure& m = measures[i];
            const qint64 ms = median(m.times);
            if (ms < 0) {
                std::printf("  %-34s did not run\n", m.what.c_str());
                continue;
            }
            report(m.what.c_str(), text.size(), ms);
            const bool isView = i >= firstView && i < firstPeer;
            if (isView || i >= firstPeer) {
                std::printf("  %-34s", "    time ratio");
                if (pty > 0)
                    std::printf(" %.2fx bare pty", double(ms) / double(pty));
                if (isView) {
                    for (const auto& [peer, peerMs] : peerTimes) {
                        if (peerMs > 0)
                            std::printf(", %.2fx %s", double(ms) / double(peerMs), peer.c_str());
                    }
                }
                std::printf("\n");
            }
            if (!isView)
                continue;
            const ViewRun& fastest = m.fastestView;
            // How fast the GUI thread could go if the child and the pty were never the limit.
            std::printf("  %-34s %8.2f s  = %8.1f MB/s (fastest run)\n", "    GUI thread busy", fastest.guiSeconds,
                        megabytes(text.size()) / std::max(fastest.guiSeconds, 0.001));
            std::printf("  %-34s %8.2f s  = %8.1f MB/s (fastest run)\n", "    output thread busy", fastest.parseSeconds,
                        megabytes(text.size()) / std::max(fastest.parseSeconds, 0.001));
            if (i == firstView)
                std::printf("  %-34s %8d (%.1f per second, %dx%d cells, %.2f ms each)\n", "    repaints of the view",
                            fastest.paints, double(fastest.paints) * 1000.0 / double(std::max<qint64>(fastest.ms, 1)),
                            fastest.grid.width(), fastest.grid.height(),
                            fastest.paints ? fastest.paintSeconds * 1000.0 / fastest.paints : 0.0);
        }
    }
    return 0;
}
