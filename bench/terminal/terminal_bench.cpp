// Prints what a terminal costs for a large `cat`, ours beside the terminals installed
// here, every one run the same way: the same child script (see ChildFigures.h) in each,
// which notes the wall time from the first byte to the last one parsed and the CPU time
// of the terminal's whole process, every thread of it, as the kernel counts it.
// The figures:
//   bare pty    - the script on a pseudo-terminal whose output is read and dropped
//                 (the query answered by the reader): the floor for the wall time
//   libvterm    - libvterm's state layer with callbacks that do nothing (the reference
//                 the differential test compares our engine with)
//   VTState     - our parser and state machine with a screen that does nothing
//   engine      - the same bytes parsed into the cell grid, nothing drawn; and the
//                 highlighter's output for them, which the decorations lengthen (how
//                 many sequences they add is printed beside it)
//   highlighter - the output highlighter alone over the same bytes, switched on and off
//   view        - child -> pty -> engine -> OVTerminalView in the bench's process; then
//                 the same with the output highlighter in between, switched off and on
//   application - the Release `orvalis` itself with a local shell tab whose login shell
//                 runs the child (AppTabRun.h): what the real tab costs, all threads
//   peers       - urxvt and st (as stterm), on the same display and the grid of our
//                 application's tab (xterm with --xterm)
// for three texts: plain log lines, the same with colour escapes, and a realistic
// mixed log (addresses, URLs, paths, error and warning words, SGR colours, long and
// short lines) that gives the highlighter real work. The plain text's bare pty, engine,
// highlighter (switched on), application and peers run again in the same rounds on its
// lines with a hyperlink each, every one to an address of its own (as `ls --hyperlink`
// over a large tree), printed
// below each with what it costs beside the plain log (the links make the log half as
// long again: the bare pty's row is what its bytes alone cost), and that CPU ratio split
// into the program's own time and the kernel's (reading the terminal, which grows with
// the bytes whatever the program does). Each figure is the median of
// interleaved runs, the worst run beside it, and the machine's one-minute load at the
// end of those runs (median and worst). Ours beside a peer is the ratio of the two CPU
// times within each round, one run after the other under the same load (median and
// worst), and each thread's share is taken within each run: never a difference of
// medians of separate runs.
//
//   terminal_bench [megabytes] [--runs N] [--load N] [--app] [--engine] [--no-peers]
//                  [--xterm]
//     megabytes  of each kind of text (default 64)
//     --runs     each figure is the median of N runs (default 5), taken in turns
//                (one run of every measurement, then the next round), so a load that
//                comes and goes on a shared machine falls on all of them alike
//     --load     N busy processes of the bench's own run beside the terminals
//     --app      only the floor, the application and the peers, on the mixed log
//                unless a text is named
//     --application PATH  the application to run (default: `orvalis` beside the
//                bench); given more than once, each is measured in the same rounds
//     --engine   no pty, no view and no peers: steady enough to run under callgrind
//     --no-peers leave the other terminals out
//     --highlighter  the highlighter alone (for a profiler)
//     --decorated    the engine alone on the highlighter's output (for a profiler)
//     --plain, --coloured, --mixed  only that kind of text
// Every terminal draws on an Xvfb the bench starts (ours through xcb); the application
// is the `orvalis` beside this program, so build both in Release
// (`cmake --build <release tree> --target terminal_bench` builds the application too).

#include "bench/terminal/AppTabRun.h"
#include "bench/terminal/BenchDisplay.h"
#include "bench/terminal/BenchTexts.h"
#include "bench/terminal/ChildFigures.h"
#include "bench/load/BusyProcesses.h"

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
#include <QFileInfo>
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
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <QProcess>
#include <QStandardPaths>

namespace {

double megabytes(qsizetype bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

const QSize kGrid(115, 40);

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
    uint16_t linkId(std::string_view) override { return 0; }
    void forgetLinks() override {}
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

struct ViewRun {
    Span span;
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
    session.start("/bin/sh", childArguments(file, figures), {"PATH=/usr/bin:/bin"}, "sh", std::nullopt);
    loop.exec();
    run.span = readSpan(figures, getpid());
    run.paints = view.paints;
    run.paintSeconds = double(view.paintNs) / 1e9;
    run.grid = QSize(view.columns(), view.rows());
    return run;
}

// A peer terminal running the same child on a grid of the given size; nothing when the
// terminal is not installed or does not start.
Span peerRun(const QString& program, const QString& file, const QString& figures, QSize grid)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
        return {};
    QProcess process;
    process.setProgram(path);
    const QString geometry = QStringLiteral("%1x%2").arg(grid.width()).arg(grid.height());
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
    bool ran() const { return median >= 0; }
};

Figures summarize(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

// Every measurement once per round, the rounds one after another. A run gives its wall
// time and, for a terminal, the CPU time of its process by thread.
struct Measure {
    std::string what;
    std::function<Span()> run;
    bool terminal = false;  // a whole terminal: compared with the floor and the peers
    bool peer = false;
    std::string peerName;
    std::vector<Span> spans;  // by round; wall < 0 where the run failed
    ViewRun fastestView;
    bool view = false;
    // The measure on the plain log that this one repeats on the linked log, run just
    // before it in each round.
    size_t plainIndex = size_t(-1);
    qsizetype textBytes = 0;  // of its own text, when not the plain one's
    bool linked() const { return plainIndex != size_t(-1); }
};

// A figure of a run, negative when the run did not note it.
using SpanFigure = double (*)(const Span&);
double wallOf(const Span& s)
{
    return s.wall;
}
double cpuOf(const Span& s)
{
    return s.cpu;
}
// The kernel's part of the CPU time (reading the terminal, which the bytes alone
// decide) and the program's own.
double kernelCpuOf(const Span& s)
{
    return s.systemCpu;
}
double programCpuOf(const Span& s)
{
    return s.cpu >= 0 && s.systemCpu >= 0 ? s.cpu - s.systemCpu : -1;
}
double loadOf(const Span& s)
{
    return s.load;
}

// A figure of each run that noted it.
std::vector<double> figures(const Measure& m, SpanFigure figure)
{
    std::vector<double> out;
    for (const Span& s : m.spans)
        if (figure(s) >= 0)
            out.push_back(figure(s));
    return out;
}

// A figure of one measure beside the same of another, taken within each round (the two
// ran one after the other under the same load): the median and the worst of those ratios.
Figures ratiosBy(const Measure& m, const Measure& other, SpanFigure figure)
{
    std::vector<double> ratios;
    for (size_t round = 0; round < std::min(m.spans.size(), other.spans.size()); ++round) {
        const double a = figure(m.spans[round]);
        const double b = figure(other.spans[round]);
        if (a >= 0 && b > 0)
            ratios.push_back(a / b);
    }
    return summarize(ratios);
}

// Whether a measure's runs note the CPU time of a process (a terminal, the bare pty's
// reader), not only the wall time (the engine alone, in the bench's process).
bool countsCpu(const Measure& m)
{
    return m.terminal || m.what.rfind("bare pty", 0) == 0;
}

// What a run on the linked log cost beside the same run on the plain log in the same
// round: CPU time for a terminal and the bare pty, the wall time for the engine alone.
Figures ratiosToPlain(const Measure& m, const Measure& plain)
{
    return ratiosBy(m, plain, countsCpu(m) ? cpuOf : wallOf);
}

// Each thread's share of the process's CPU time, taken within each run: medians.
void printThreadShares(const Measure& m)
{
    std::map<QString, std::vector<double>> shares;
    for (const Span& span : m.spans) {
        if (span.cpu <= 0 || span.threads.empty())
            continue;
        for (const auto& [name, seconds] : span.threads)
            shares[name].push_back(seconds / span.cpu);
    }
    if (shares.empty())
        return;
    std::vector<std::pair<double, QString>> ordered;
    for (const auto& [name, values] : shares)
        ordered.push_back({summarize(values).median, name});
    std::sort(ordered.rbegin(), ordered.rend());
    std::printf("  %-34s", "    threads, share within each run");
    int shown = 0;
    for (const auto& [share, name] : ordered) {
        if (share < 0.005 && shown >= 3)
            break;
        std::printf("%s %s %.0f %%", shown++ ? "," : "", qPrintable(name), 100.0 * share);
    }
    std::printf("\n");
}

void printMeasures(const std::vector<Measure>& measures, qsizetype textBytes, size_t decoratedIndex,
                   const QByteArray& decoratedNote)
{
    // The floor of each log: the bare pty's run on it.
    double floor = -1;
    double linkedFloor = -1;
    for (const Measure& m : measures)
        if (m.what.rfind("bare pty", 0) == 0)
            (m.linked() ? linkedFloor : floor) = summarize(figures(m, wallOf)).median;
    for (size_t i = 0; i < measures.size(); ++i) {
        const Measure& m = measures[i];
        const Figures wall = summarize(figures(m, wallOf));
        if (!wall.ran()) {
            std::printf("  %-34s did not run\n", m.what.c_str());
            continue;
        }
        const double seconds = std::max(wall.median, 0.001);
        std::printf("  %-34s %6.2f s (worst %6.2f) = %7.1f MB/s", m.what.c_str(), wall.median, wall.worst,
                    megabytes(m.textBytes ? m.textBytes : textBytes) / seconds);
        if (const double below = m.linked() ? linkedFloor : floor; m.terminal && below > 0)
            std::printf("  %.2fx floor", wall.median / below);
        if (i == decoratedIndex)
            std::printf("  (%s)", decoratedNote.constData());
        if (const Figures load = summarize(figures(m, loadOf)); load.ran())
            std::printf("  [load %.1f, worst %.1f]", load.median, load.worst);
        std::printf("\n");
        if (m.plainIndex < measures.size()) {
            if (const Figures ratio = ratiosToPlain(m, measures[m.plainIndex]); ratio.ran())
                std::printf("  %-34s %5.2fx (worst %5.2fx)\n",
                            countsCpu(m) ? "    CPU beside the plain log's" : "    beside the plain log", ratio.median,
                            ratio.worst);
            // The bare pty's reader spends next to nothing in its own code: only a
            // terminal's split says anything.
            if (m.terminal) {
                const Figures own = ratiosBy(m, measures[m.plainIndex], programCpuOf);
                const Figures kernel = ratiosBy(m, measures[m.plainIndex], kernelCpuOf);
                if (own.ran() && kernel.ran())
                    std::printf("  %-34s %5.2fx (worst %5.2fx) in the program, %5.2fx (worst %5.2fx) in the kernel\n",
                                "      of which", own.median, own.worst, kernel.median, kernel.worst);
            }
        }
        const Figures cpu = summarize(figures(m, cpuOf));
        if (cpu.ran()) {
            std::printf("  %-34s %6.2f s (worst %6.2f)", "    CPU, whole process", cpu.median, cpu.worst);
            if (const Figures kernel = summarize(figures(m, kernelCpuOf)); kernel.ran())
                std::printf(", %.2f s of it in the kernel", kernel.median);
            if (m.terminal && !m.peer) {
                for (const Measure& peer : measures) {
                    if (!peer.peer || peer.linked() != m.linked())
                        continue;
                    const Figures ratio = ratiosBy(m, peer, cpuOf);
                    if (ratio.ran())
                        std::printf(", %.2fx %s (worst %.2fx)", ratio.median, peer.peerName.c_str(), ratio.worst);
                    else
                        std::printf(", %s did not run", peer.peerName.c_str());
                }
            }
            std::printf("\n");
        }
        if (m.terminal)
            printThreadShares(m);
        if (m.view && m.fastestView.paints > 0) {
            const ViewRun& fastest = m.fastestView;
            std::printf("  %-34s %6d (%dx%d cells, %.2f ms each)\n", "    repaints of the view (fastest run)",
                        fastest.paints, fastest.grid.width(), fastest.grid.height(),
                        fastest.paintSeconds * 1000.0 / fastest.paints);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    int mb = 64;
    int runs = 5;
    int load = 0;
    bool engineOnlyRun = false;
    bool appOnly = false;
    bool peers = true;
    bool xterm = false;
    bool highlighterOnly = false;
    bool decoratedOnly = false;
    bool texts[3] = {true, true, true};  // plain, coloured, mixed
    bool textChosen = false;
    QStringList applications;
    const auto only = [&](int kind) {
        if (!textChosen)
            texts[0] = texts[1] = texts[2] = false;
        textChosen = true;
        texts[kind] = true;
    };
    const auto number = [](const char* text, int& out) { std::from_chars(text, text + std::strlen(text), out); };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--engine") == 0)
            engineOnlyRun = true;
        else if (std::strcmp(argv[i], "--app") == 0)
            appOnly = true;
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
            number(argv[++i], runs);
        else if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc)
            number(argv[++i], load);
        else if (std::strcmp(argv[i], "--application") == 0 && i + 1 < argc)
            applications << QString::fromLocal8Bit(argv[++i]);
        else
            number(argv[i], mb);
    }
    if (appOnly && !textChosen)
        only(2);
    mb = std::max(mb, 1);
    runs = std::max(runs, 1);

    // Every terminal draws on the bench's own X server, ours (in process and the
    // application) through xcb as on a desktop, never offscreen beside peers on X.
    BenchDisplay display;
    if (!engineOnlyRun) {
        if (!display.start()) {
            std::fprintf(stderr, "terminal_bench: Xvfb did not start\n");
            return 1;
        }
        display.exportToEnvironment();
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (applications.isEmpty())
        applications << QCoreApplication::applicationDirPath() + QStringLiteral("/orvalis");
    for (const QString& application : applications) {
        if (!engineOnlyRun && !QFileInfo(application).isExecutable()) {
            std::fprintf(stderr, "terminal_bench: no application at %s\n", qPrintable(application));
            if (appOnly)
                return 1;
        }
    }
    const bool withApplication = !engineOnlyRun;
    std::unique_ptr<BusyProcesses> generator;
    if (load > 0)
        generator = std::make_unique<BusyProcesses>(load);
    QTemporaryDir dir;
    const QString figures = dir.filePath(QStringLiteral("figures"));
    std::printf("terminal_bench: platform %s on %s, %d CPUs, %d busy processes of the bench's own, load %s\n",
                qPrintable(QApplication::platformName()), engineOnlyRun ? "-" : qPrintable(display.name()),
                QThread::idealThreadCount(), generator ? generator->count() : 0,
                BusyProcesses::loadAverage().constData());
    // The peers get the grid our application's tab has (its size follows the window),
    // the in-process view this one until then.
    QSize grid = kGrid;
    static const char* const kinds[] = {"plain", "coloured", "mixed log"};
    for (int kind = 0; kind < 3; ++kind) {
        if (!texts[kind])
            continue;
        const qsizetype size = qsizetype(mb) * 1024 * 1024;
        QByteArray text = kind == 2 ? makeMixedLog(size)
                                    : makeText(size, kind == 1 ? LogStyle::Coloured : LogStyle::Plain);
        // The plain text's lines again, each with a link of its own.
        const QByteArray linkedText = kind == 0 ? makeText(size, LogStyle::Linked) : QByteArray();
        QString file = dir.filePath(QStringLiteral("text-%1.txt").arg(kind));
        const QString linkedFile = dir.filePath(QStringLiteral("text-linked.txt"));
        for (const auto& [path, bytes] :
             {std::pair<QString, const QByteArray*>{file, &text}, {linkedFile, &linkedText}}) {
            QFile f(path);
            if (!bytes->isEmpty() && (!f.open(QIODevice::WriteOnly) || f.write(*bytes) != bytes->size())) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
        std::printf("%s text, %d MB, median (and worst) of %d interleaved runs:\n", kinds[kind], mb, runs);
        if (!linkedText.isEmpty())
            std::printf("  (with a link on each line: %.1f MB)\n", megabytes(linkedText.size()));

        std::vector<Measure> measures;
        const auto add = [&](std::string what, std::function<Span()> run) -> Measure& {
            measures.push_back({});
            measures.back().what = std::move(what);
            measures.back().run = std::move(run);
            return measures.back();
        };
        // The measure just added, again on the linked log: run right after it in each
        // round and printed below it. Only for the plain text.
        const auto addLinked = [&](std::function<Span()> run) {
            if (linkedText.isEmpty())
                return;
            const size_t plain = measures.size() - 1;
            Measure& m = add(measures[plain].what + ", linked", std::move(run));
            m.plainIndex = plain;
            m.textBytes = linkedText.size();
            m.terminal = measures[plain].terminal;
            m.peer = measures[plain].peer;
            m.peerName = measures[plain].peerName;
        };
        const auto inProcess = [](const std::function<qint64()>& f) {
            return [f] {
                const qint64 ms = f();
                Span span;
                span.wall = double(ms) / 1000.0;
                span.load = oneMinuteLoad();
                return span;
            };
        };
        if (!engineOnlyRun) {
            add("bare pty (read and dropped)", [&] { return barePty(file, figures); });
            // What the linked log's bytes alone cost to read: the part of a terminal's
            // cost on it that no terminal can save.
            addLinked([&] { return barePty(linkedFile, figures); });
        }
        const bool inProcessRuns = !appOnly;
        if (inProcessRuns && !highlighterOnly && !decoratedOnly) {
            add("libvterm state layer alone", inProcess([&] { return libvtermAlone(text); }));
            add("VTState alone (parser + state)", inProcess([&] { return stateAlone(text); }));
            add("engine only (no pty, no drawing)", inProcess([&] { return engineOnly(text); }));
            addLinked(inProcess([&] { return engineOnly(linkedText); }));
        }
        size_t decoratedIndex = size_t(-1);
        QByteArray decoratedNote;
        if (inProcessRuns && !highlighterOnly) {
            // What the decorations cost the engine: the same text as the highlighter
            // hands it on.
            QByteArray decorated = highlighted(text);
            decoratedNote = QByteArrayLiteral("%1 M colour sequences added, %2 MB")
                                .replace("%1", QByteArray::number((decorated.count('\x1b') - text.count('\x1b')) / 1e6,
                                                                  'f', 2))
                                .replace("%2", QByteArray::number(megabytes(decorated.size() - text.size()), 'f', 1));
            decoratedIndex = measures.size();
            add("engine only, decorated text",
                inProcess([&, decorated = std::move(decorated)] { return engineOnly(decorated); }));
        }
        if (inProcessRuns && !decoratedOnly) {
            add("highlighter alone, on", inProcess([&] { return highlighterAlone(text, true); }));
            addLinked(inProcess([&] { return highlighterAlone(linkedText, true); }));
        }
        // Switched off it still follows the escape sequences and copies the text: what
        // the filter costs before it colours anything.
        if (inProcessRuns && !highlighterOnly && !decoratedOnly)
            add("highlighter alone, off", inProcess([&] { return highlighterAlone(text, false); }));
        struct {
            Filter filter;
            const char* what;
        } views[] = {
            {Filter::None, "view in the bench, no highlighter"},
            {Filter::HighlighterOff, "view in the bench, highlighter off"},
            {Filter::HighlighterOn, "view in the bench, highlighter on"},
        };
        if (inProcessRuns && !engineOnlyRun) {
            for (const auto& v : views) {
                const size_t index = measures.size();
                Measure& m = add(v.what, {});
                m.terminal = m.view = true;
                m.run = [&, index, filter = v.filter] {
                    ViewRun run = throughView(file, figures, filter);
                    ViewRun& fastest = measures[index].fastestView;
                    if (run.span.wall >= 0 && (fastest.span.wall < 0 || run.span.wall < fastest.span.wall))
                        fastest = run;
                    return run.span;
                };
            }
        }
        for (const QString& application : applications) {
            if (!withApplication || !QFileInfo(application).isExecutable())
                continue;
            const std::string what = applications.size() == 1
                                         ? std::string("orvalis application, a local tab")
                                         : "orvalis " + QFileInfo(application).absoluteFilePath().toStdString();
            const auto run = [&, application](const QString& path) {
                Span span = appTabRun(application, display, path, figures);
                if (span.grid.isValid())
                    grid = span.grid;
                return span;
            };
            add(what, [run, &file] { return run(file); }).terminal = true;
            addLinked([run, &linkedFile] { return run(linkedFile); });
        }
        if (!engineOnlyRun && peers) {
            for (const char* peer : {"urxvt", "stterm", "xterm"}) {
                if ((!xterm && std::strcmp(peer, "xterm") == 0)
                    || QStandardPaths::findExecutable(QString::fromLatin1(peer)).isEmpty())
                    continue;
                Measure& m = add(std::string(peer) + " (on " + display.name().toStdString() + ")",
                                 [&, peer] { return peerRun(QString::fromLatin1(peer), file, figures, grid); });
                m.terminal = m.peer = true;
                m.peerName = peer;
                addLinked([&, peer] { return peerRun(QString::fromLatin1(peer), linkedFile, figures, grid); });
            }
        }
        for (int round = 0; round < runs; ++round) {
            for (Measure& m : measures)
                m.spans.push_back(m.run());
        }
        printMeasures(measures, text.size(), decoratedIndex, decoratedNote);
        if (!engineOnlyRun)
            std::printf("  (terminals on a %dx%d grid; the application's tab sets it for the peers)\n", grid.width(),
                        grid.height());
    }
    std::printf("load after the runs: %s\n", BusyProcesses::loadAverage().constData());
    return 0;
}
