// Prints how the code editor behaves on a large file, beside a plain QPlainTextEdit
// holding the same text without colours: the time from loading to fully coloured,
// keystroke-to-screen times (the key handled and the view repainted) while typing
// in the middle of the file, and the longest stall of the GUI thread while the
// debounced recolouring lands. No pass/fail: the figures are for comparing changes.
// Usage: editor_bench [characters (3000000)] [language: cLike|json|yaml|... (cLike)] [keystrokes (200)]
// Run with QT_QPA_PLATFORM=offscreen or on a display.
#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVEditor/Syntax/SyntaxLanguage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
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

// Types `count` characters in the middle of the text, one at a time. Each key is
// followed either by what Qt does next (the pending events, among them the repaint
// of the changed region) or, with fullRepaint, by a synchronous repaint of the whole
// view, the worst case (a scroll, a wrap, a colour change in view).
Stats typeKeys(QPlainTextEdit* view, int count, const std::function<void()>& between = {}, bool fullRepaint = true)
{
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(view->document()->characterCount() / 2);
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
    QApplication::processEvents();
    std::vector<double> times;
    std::vector<double> painting;
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        timer.start();
        QTest::keyClick(view, char('a' + i % 26));
        const qint64 handled = timer.nsecsElapsed();
        if (fullRepaint)
            view->viewport()->repaint();
        else
            QApplication::processEvents();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        painting.push_back(double(timer.nsecsElapsed() - handled) / 1e6);
        if (between)
            between();
    }
    const Stats paint = summarize(painting);
    std::printf("    (of which repainting: median %6.2f  worst %6.2f ms)\n", paint.median, paint.worst);
    return summarize(times);
}

// Runs the event loop for `ms` and returns the longest gap between two ticks of a
// 1 ms timer: the longest time the GUI thread could not paint.
double longestStall(int ms)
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
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return worst;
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
    const QString text = generate(language, size);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(13);
    std::printf("editor_bench: %lld characters, %lld lines, %s, %d keystrokes, platform %s\n",
                static_cast<long long>(text.size()), static_cast<long long>(text.count(u'\n') + 1),
                qPrintable(SyntaxLanguages::rawValue(language)), keys, qPrintable(QApplication::platformName()));

    // ---- the plain widget ----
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
        const double opened = double(timer.nsecsElapsed()) / 1e6;
        const Stats typing = typeKeys(&plain, keys);
        std::printf(
            "  QPlainTextEdit     open to painted %8.1f ms   keystroke-to-screen median %6.2f  p95 %6.2f  worst %6.2f ms (whole view)\n",
            opened, typing.median, typing.p95, typing.worst);
        const Stats usual = typeKeys(&plain, keys, {}, false);
        std::printf(
            "  QPlainTextEdit     keystroke-to-screen median %6.2f  p95 %6.2f  worst %6.2f ms (changed region)\n",
            usual.median, usual.p95, usual.worst);
    }

    // ---- the code editor ----
    {
        CodeEditor editor(language, font);
        editor.resize(860, 640);
        editor.show();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        editor.setString(text);
        editor.textView()->viewport()->repaint();
        const double loaded = double(timer.nsecsElapsed()) / 1e6;
        bool coloured = false;
        QObject::connect(&editor, &CodeEditor::highlightApplied, [&] { coloured = true; });
        while (!coloured)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        editor.textView()->viewport()->repaint();
        const double colouredAt = double(timer.nsecsElapsed()) / 1e6;
        std::printf("  CodeEditor         open to painted %8.1f ms   fully coloured %8.1f ms after opening\n", loaded,
                    colouredAt);

        // Room for the typed characters below the colouring limit, so the recolouring
        // measured below is a real one.
        QTextCursor tail = editor.textView()->textCursor();
        tail.movePosition(QTextCursor::End);
        tail.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, 2 * keys + 1000);
        tail.removeSelectedText();
        coloured = false;
        while (!coloured)
            QApplication::processEvents(QEventLoop::AllEvents, 5);

        // Typing at full speed: every keystroke cancels the colouring before it starts.
        const Stats typing = typeKeys(editor.textView(), keys);
        std::printf(
            "  CodeEditor         keystroke-to-screen median %6.2f  p95 %6.2f  worst %6.2f ms (whole view, no pause)\n",
            typing.median, typing.p95, typing.worst);
        const Stats usual = typeKeys(editor.textView(), keys, {}, false);
        std::printf(
            "  CodeEditor         keystroke-to-screen median %6.2f  p95 %6.2f  worst %6.2f ms (changed region, no pause)\n",
            usual.median, usual.p95, usual.worst);

        // Typing with pauses that let the recolouring run and land between keys.
        const Stats paced = typeKeys(editor.textView(), std::min(keys, 20), [] { longestStall(10); });
        std::printf(
            "  CodeEditor         keystroke-to-screen median %6.2f  p95 %6.2f  worst %6.2f ms (whole view, 10 ms pauses)\n",
            paced.median, paced.p95, paced.worst);
        coloured = false;
        timer.start();
        const double stall = longestStall(CodeEditor::editDebounceMs);
        double worstStall = stall;
        while (!coloured)
            worstStall = std::max(worstStall, longestStall(20));
        std::printf(
            "  CodeEditor         recoloured %8.1f ms after the last key; longest GUI-thread stall meanwhile %6.2f ms\n",
            double(timer.nsecsElapsed()) / 1e6, worstStall);
    }
    return 0;
}
