// Prints how many megabytes per second of child output the terminal takes in:
//   bare pty   - `cat` through a pseudo-terminal, output thrown away (the limit)
//   libvterm   - libvterm's state layer with callbacks that do nothing (the parser's
//                own cost, the floor for the engine)
//   engine     - the same bytes parsed into the cell grid, nothing drawn
//   view       - child -> pty -> engine -> OVTerminalView, drawn offscreen
// for plain log text and for text with colour escapes.
//
//   terminal_bench [megabytes] [--engine]    (default 64; --engine: no pty, no view,
//                                             steady enough to run under callgrind)

#include "OVTerminalView.h"
#include "PtyProcess.h"
#include "TerminalEmulator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QWindow>

#include <vterm.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>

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

double megabytes(qsizetype bytes) { return double(bytes) / (1024.0 * 1024.0); }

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

struct CountingView : OVTerminalView {
    int paints = 0;
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        OVTerminalView::paintEvent(e);
    }
};

struct Ends : OVTerminalViewDelegate {
    QEventLoop* loop = nullptr;
    void terminalTitleChanged(const QString&) override {}
    void terminalDirectoryChanged(const std::optional<QString>&) override {}
    void terminalProcessTerminated(std::optional<int>) override { loop->quit(); }
    void terminalProcessFailedToStart(const QString& e) override
    {
        std::printf("  launch failed: %s\n", qPrintable(e));
        loop->quit();
    }
};

qint64 throughView(const QString& file, int& paints)
{
    CountingView view;
    view.resize(1280, 800);
    view.show();
    QElapsedTimer wait;
    wait.start();
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QEventLoop loop;
    Ends ends;
    ends.loop = &loop;
    view.setProcessDelegate(&ends);
    QElapsedTimer timer;
    timer.start();
    view.startProcess("/bin/sh", {"-c", "stty raw -echo; exec cat \"$0\"", file}, {"PATH=/usr/bin:/bin"}, "sh",
                      std::nullopt);
    loop.exec();
    qint64 ms = timer.elapsed();
    paints = view.paints;
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int mb = 64;
    bool engineOnlyRun = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--engine") == 0)
            engineOnlyRun = true;
        else
            std::from_chars(argv[i], argv[i] + std::strlen(argv[i]), mb);
    }
    mb = std::max(mb, 1);
    QTemporaryDir dir;
    for (bool coloured : {false, true}) {
        QByteArray text = makeText(qsizetype(mb) * 1024 * 1024, coloured);
        QString file = dir.filePath(coloured ? "coloured.txt" : "plain.txt");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        f.close();
        std::printf("%s text, %d MB, 160x50 cells:\n", coloured ? "coloured" : "plain", mb);
        if (engineOnlyRun) {
            report("libvterm state layer alone", text.size(), libvtermAlone(text));
            report("engine only (no pty, no drawing)", text.size(), engineOnly(text));
            continue;
        }
        report("bare pty (cat to nowhere)", text.size(), barePty(file, text.size()));
        report("libvterm state layer alone", text.size(), libvtermAlone(text));
        report("engine only (no pty, no drawing)", text.size(), engineOnly(text));
        int paints = 0;
        qint64 ms = throughView(file, paints);
        report("pty -> engine -> view (offscreen)", text.size(), ms);
        std::printf("  %-34s %8d (%.1f per second)\n", "repaints of the view", paints,
                    double(paints) * 1000.0 / double(ms > 0 ? ms : 1));
    }
    return 0;
}
