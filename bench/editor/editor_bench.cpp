// Prints how the code editor behaves on a large file, beside a plain QPlainTextEdit
// holding the same text without colours: the time from loading to fully coloured,
// keystroke-to-screen times (the key handled and the view repainted) while typing
// in the middle of the file, and the longest stall of the GUI thread while the
// debounced recolouring lands. Every figure is gathered over several runs with fresh
// widgets and printed as median, 95th percentile and worst, so a busy machine shows
// as spread rather than as a changed median. No pass/fail: the figures are for
// comparing changes.
//
// Usage: editor_bench [characters (3000000)] [language: cLike|json|yaml|... (cLike)]
//                     [keystrokes per run (200)] [runs (5)] [plain|editor|both (both)]
//                     [pages to page down through (500)]
// Run with QT_QPA_PLATFORM=offscreen or on a display. Under callgrind, pass
// --collect-atstart=no --toggle-collect='*keystrokeToScreen*' with "editor" to count the
// instructions of the code editor's keystrokes alone.
#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVEditor/Syntax/SyntaxLanguage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

QString generate(SyntaxLanguage language, qsizetype size)
{
    std::mt19937 random(42);
    QString out;
    out.reserve(size + 256);
    int n = 0;
    while (out.size() < size) {
        ++n;
        switch (language) {
        case SyntaxLanguage::json:
            out += QStringLiteral("  {\"id\": %1, \"name\": \"item %2\", \"enabled\": %3, \"ratio\": %4.5, "
                                  "\"tags\": [\"a\", \"b\"], \"owner\": null},\n")
                       .arg(n)
                       .arg(random() % 1000)
                       .arg(random() % 2 ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(random() % 100);
            break;
        case SyntaxLanguage::yaml:
            out += QStringLiteral("service_%1:\n  image: \"nginx:1.%2\"\n  replicas: %3\n  # restart on failure\n"
                                  "  enabled: true\n")
                       .arg(n)
                       .arg(random() % 30)
                       .arg(random() % 9);
            break;
        default:
            out += QStringLiteral("/* block %1 */\nstatic int function_%1(const char *name, int count)\n{\n"
                                  "    // walk the table\n    for (int i = 0; i < count; ++i) {\n"
                                  "        if (name[i] == '\\n' && i > %2)\n            return printf(\"%d\\n\", i);\n"
                                  "    }\n    return NULL == name ? -1 : 0x%3;\n}\n\n")
                       .arg(n)
                       .arg(random() % 100)
                       .arg(random() % 4096, 0, 16);
            break;
        }
    }
    out.truncate(size);
    return out;
}

struct Stats {
    double median = 0;
    double p95 = 0;
    double worst = 0;
};

Stats summarize(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)], values.back()};
}

void print(const char* what, const std::vector<double>& values)
{
    const Stats s = summarize(values);
    std::printf("  %-58s median %8.2f  p95 %8.2f  worst %8.2f ms  (n=%zu)\n", what, s.median, s.p95, s.worst,
                values.size());
}

void append(std::vector<double>& to, const std::vector<double>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Types `count` characters in the middle of the text, one at a time, and returns
// each keystroke-to-screen time. Each key is followed either by what Qt does next
// (the pending events, among them the repaint of the changed region) or, with
// fullRepaint, by a synchronous repaint of the whole view, the worst case (a
// scroll, a wrap, a colour change in view). `between` runs after each key, outside
// the measurement.
// One key and what follows it up to the screen; on its own so callgrind can count it.
[[gnu::noinline]] void keystrokeToScreen(QPlainTextEdit* view, char key, bool fullRepaint)
{
    QTest::keyClick(view, key);
    if (fullRepaint)
        view->viewport()->repaint();
    else
        QApplication::processEvents();
}

std::vector<double> typeKeys(QPlainTextEdit* view, int count, bool fullRepaint,
                             const std::function<void()>& between = {})
{
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(view->document()->characterCount() / 2);
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
    QApplication::processEvents();
    std::vector<double> times;
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        timer.start();
        keystrokeToScreen(view, char('a' + i % 26), fullRepaint);
        times.push_back(elapsedMs(timer));
        if (between)
            between();
    }
    return times;
}

// Runs the event loop until `done` or `ms` and returns the longest gap between two
// ticks of a 1 ms timer: the longest time the GUI thread could not paint.
double longestStall(int ms, const std::function<bool()>& done = {})
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, double(now - last) / 1e6);
        last = now;
    });
    tick.start(1);
    while (clock.elapsed() < ms && !(done && done()))
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return std::max(worst, double(clock.nsecsElapsed() - last) / 1e6);
}

struct PlainFigures {
    std::vector<double> opened, wholeView, changedRegion, pageDown;
};

struct EditorFigures {
    std::vector<double> opened, coloured, wholeView, changedRegion, afterRecolour, recoloured, landingStall, pageDown;
    std::vector<double> scrolledMemory;
};

// Resident memory in MiB.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * 4096 / (1024 * 1024) : 0;
}

// Pages down through `pages` screens from the top, each page painted before the
// next; returns each page's time.
std::vector<double> pageDown(QPlainTextEdit* view, int pages)
{
    view->moveCursor(QTextCursor::Start);
    QApplication::processEvents();
    std::vector<double> times;
    QElapsedTimer timer;
    for (int i = 0; i < pages; ++i) {
        timer.start();
        QTest::keyClick(view, Qt::Key_PageDown);
        QApplication::processEvents();
        times.push_back(elapsedMs(timer));
    }
    return times;
}

void runPlain(const QString& text, const QFont& font, int keys, int pages, PlainFigures& figures)
{
    QPlainTextEdit plain;
    plain.setFont(font);
    plain.resize(860, 640);
    plain.show();
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    plain.setPlainText(text);
    plain.viewport()->repaint();
    figures.opened.push_back(elapsedMs(timer));
    append(figures.wholeView, typeKeys(&plain, keys, true));
    append(figures.changedRegion, typeKeys(&plain, keys, false));
    append(figures.pageDown, pageDown(&plain, pages));
}

void runEditor(const QString& text, SyntaxLanguage language, const QFont& font, int keys, int pages,
               EditorFigures& figures)
{
    CodeEditor editor(language, font);
    editor.resize(860, 640);
    editor.show();
    QApplication::processEvents();
    bool coloured = false;
    QObject::connect(&editor, &CodeEditor::highlightApplied, [&] { coloured = true; });
    const auto waitForColours = [&] {
        while (!coloured)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    };

    QElapsedTimer timer;
    timer.start();
    editor.setString(text);
    editor.textView()->viewport()->repaint();
    figures.opened.push_back(elapsedMs(timer));
    waitForColours();
    editor.textView()->viewport()->repaint();
    figures.coloured.push_back(elapsedMs(timer));

    // Room for the typed characters below the colouring limit, so every recolouring
    // measured below is a real one.
    QTextCursor tail = editor.textView()->textCursor();
    tail.movePosition(QTextCursor::End);
    tail.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, 2 * keys + 1000);
    tail.removeSelectedText();
    coloured = false;
    waitForColours();

    // Typing at full speed: every keystroke cancels the colouring before it starts.
    append(figures.wholeView, typeKeys(editor.textView(), keys, true));
    append(figures.changedRegion, typeKeys(editor.textView(), keys, false));

    // Typing at a pace that lets each recolouring land between two keys: the landing
    // itself must not stall the GUI thread, nor make the next key slow.
    coloured = false;
    const auto landRecolouring = [&] {
        timer.start();
        figures.landingStall.push_back(longestStall(10000, [&] { return coloured; }));
        figures.recoloured.push_back(elapsedMs(timer));
        coloured = false;
    };
    landRecolouring();
    append(figures.afterRecolour, typeKeys(editor.textView(), std::max(keys / 20, 3), false, landRecolouring));

    // Scrolling through the file a page at a time colours each page as it comes
    // into view; the memory kept for lines once shown must not grow with them.
    const double before = residentMiB();
    append(figures.pageDown, pageDown(editor.textView(), pages));
    figures.scrolledMemory.push_back(residentMiB() - before);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const qsizetype size = argc > 1 ? QByteArray(argv[1]).toLongLong() : 3000000;
    const SyntaxLanguage language =
        argc > 2 ? SyntaxLanguages::fromRawValue(QString::fromLatin1(argv[2])).value_or(SyntaxLanguage::cLike)
                 : SyntaxLanguage::cLike;
    const int keys = argc > 3 ? std::atoi(argv[3]) : 200;
    const int runs = argc > 4 ? std::max(std::atoi(argv[4]), 1) : 5;
    const QByteArray only = argc > 5 ? QByteArray(argv[5]) : QByteArray("both");
    const int pages = argc > 6 ? std::atoi(argv[6]) : 500;
    const QString text = generate(language, size);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(13);
    std::printf("editor_bench: %lld characters, %lld lines, %s, %d keystrokes x %d runs, platform %s\n",
                static_cast<long long>(text.size()), static_cast<long long>(text.count(u'\n') + 1),
                qPrintable(SyntaxLanguages::rawValue(language)), keys, runs, qPrintable(QApplication::platformName()));

    PlainFigures plain;
    EditorFigures editor;
    for (int run = 0; run < runs; ++run) {
        if (only != "editor")
            runPlain(text, font, keys, pages, plain);
        if (only != "plain")
            runEditor(text, language, font, keys, pages, editor);
    }
    if (only != "editor") {
        std::printf("QPlainTextEdit, no colours\n");
        print("open to painted", plain.opened);
        print("keystroke-to-screen, whole view repainted", plain.wholeView);
        print("keystroke-to-screen, changed region", plain.changedRegion);
        print("page down", plain.pageDown);
    }
    if (only != "plain") {
        std::printf("CodeEditor\n");
        print("open to painted", editor.opened);
        print("open to fully coloured", editor.coloured);
        print("keystroke-to-screen, whole view repainted", editor.wholeView);
        print("keystroke-to-screen, changed region", editor.changedRegion);
        print("keystroke-to-screen, just after a recolouring landed", editor.afterRecolour);
        print("last key to recoloured", editor.recoloured);
        print(size > 3000000 ? "longest GUI-thread stall after a pause (over the limit)"
                             : "longest GUI-thread stall while a recolouring lands",
              editor.landingStall);
        print("page down, coloured as it comes into view", editor.pageDown);
        const Stats memory = summarize(editor.scrolledMemory);
        std::printf("  %-58s median %8.1f  worst %8.1f MiB\n", "memory grown while paging down", memory.median,
                    memory.worst);
    }
    return 0;
}
