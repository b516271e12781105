// Prints how the code editor behaves on large files beside a plain QPlainTextEdit
// holding the same text in the same font, both measured in the same rounds (their
// order alternating), so a busy machine moves both. Two measurements per size:
//
// - open: from handing over the text until the event loop is idle after a paint,
//   scroll bars and margins settled: what the user waits for. Beside it, how many
//   times the view laid the whole document out again afterwards (each such pass
//   builds a layout for every line).
// - keys: keystroke-to-screen times (the key handled and the pending events, among
//   them the repaint, done) typing at full speed in a line in the middle of the
//   file, 3 s after the load (a person looks before typing; the event loop runs
//   meanwhile), then paced keys with a pause after each, printing the longest time
//   the GUI thread could not paint during the pause (the debounced recolouring lands
//   in it); then Return in the middle of lines wider than the view, beside the plain
//   view switched to not wrapping either (Qt then measures every line in both).
//
// Each figure is printed as median and worst with /proc/loadavg beside it. With
// --load N the bench runs N busy processes of its own beside the measurements.
// No pass/fail: the figures are for comparing changes.
//
// Usage: editor_bench [--sizes 3000000,16777216,30000000] [--language cLike]
//                     [--runs 5] [--keys 200] [--paced 12] [--wide 4] [--pages 100]
//                     [--load N] [--only open|keys] [--which plain|editor|both]
// Run with QT_QPA_PLATFORM=offscreen or on a display. Under callgrind, pass
// --collect-atstart=no --toggle-collect='*keystrokeToScreen*' to count the
// instructions of the keystrokes alone.
#include "bench/load/BusyProcesses.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVEditor/Syntax/SyntaxLanguage.h"

#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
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
    double worst = 0;
};

Stats summarize(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// One figure of both editors, with the ratio of the medians and the load.
void printPair(const char* what, const std::vector<double>& plain, const std::vector<double>& editor,
               const char* unit = "ms")
{
    const Stats p = summarize(plain);
    const Stats e = summarize(editor);
    std::printf("  %-34s plain median %9.2f worst %9.2f | editor median %9.2f worst %9.2f %s | %5.2fx  (n=%zu)"
                "  load %s\n",
                what, p.median, p.worst, e.median, e.worst, unit, p.median > 0 ? e.median / p.median : 0.0,
                editor.size(), BusyProcesses::loadAverage().constData());
}

// Whole-document layout passes of a plain-text layout over the loaded text: each one
// builds a layout for every line. They announce themselves as an update of the whole
// area from the top, where an edit's update starts above it, at minus the document
// margin. A pass over the one empty line of the view before the load is free and not
// counted.
class RelayoutCounter {
public:
    explicit RelayoutCounter(QPlainTextEdit* view)
    {
        QTextDocument* document = view->document();
        QObject::connect(document->documentLayout(), &QAbstractTextDocumentLayout::update, &m_context,
                         [this, document](const QRectF& rect) {
                             if (rect.top() == 0 && rect.height() >= 1e9 && document->blockCount() > 1)
                                 ++m_count;
                         });
    }
    int count() const { return m_count; }

private:
    QObject m_context;
    int m_count = 0;
};

// Notes the end of every paint of a widget.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Runs `load`, then the event loop until it is idle with at least one paint of the
// view done after the load: the time to the text on screen at its final geometry.
double openToSettledPaint(QPlainTextEdit* view, const std::function<void()>& load, int& relayouts)
{
    QApplication::processEvents();
    PaintWatch watch(view->viewport());
    RelayoutCounter counter(view);
    QElapsedTimer timer;
    timer.start();
    load();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int round = 0; round < 10000; ++round) {
        QApplication::sendPostedEvents();
        if (!dispatcher->processEvents(QEventLoop::AllEvents) && watch.paints > 0)
            break;
    }
    if (watch.paints == 0)
        view->viewport()->repaint();
    relayouts = counter.count();
    return elapsedMs(timer);
}

// One key and what follows it up to the screen; on its own so callgrind can count it.
[[gnu::noinline]] void keystrokeToScreen(QPlainTextEdit* view, Qt::Key key)
{
    QTest::keyClick(view, key);
    QApplication::processEvents();
}

// A person looks at a file before typing in it; the event loop runs meanwhile.
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// In the middle of a line in the middle of the file, a line short enough that the
// 40 letters typed into it keep it narrower than either view (the first line from
// the middle on that is).
void putCaretInTheMiddle(QPlainTextEdit* view)
{
    const qreal letter = QFontMetricsF(view->font()).horizontalAdvance(QLatin1Char('m'));
    const int room = int(view->viewport()->width() / letter) - 44;
    QTextBlock block = view->document()->findBlock(view->document()->characterCount() / 2);
    for (int i = 0; i < 1000 && block.next().isValid() && (block.length() < 16 || block.length() > room); ++i)
        block = block.next();
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(block.position() + block.length() / 2);
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
    QApplication::processEvents();
}

// Types as a person writes: lines of 40 letters, each ended by Return, so neither
// view scrolls sideways (the plain one wraps, the editor does not). The line typed
// in becomes the widest one laid out, and Return splits it.
std::vector<double> typeKeys(QPlainTextEdit* view, int count)
{
    std::vector<double> times;
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        const Qt::Key key = i % 41 == 40 ? Qt::Key_Return : Qt::Key(Qt::Key_A + i % 26);
        timer.start();
        keystrokeToScreen(view, key);
        times.push_back(elapsedMs(timer));
    }
    return times;
}

// Return in the middle of a line wider than the view, whose halves both fit: the
// widest line gets narrower, and Qt's plain-text layout measures every line of the
// document for the next widest, in any QPlainTextEdit that does not wrap. Each
// round types such a line (not timed) on a line of its own and splits it.
std::vector<double> splitWideLines(QPlainTextEdit* view, int rounds)
{
    std::vector<double> times;
    QElapsedTimer timer;
    const qreal letter = QFontMetricsF(view->font()).horizontalAdvance(QLatin1Char('m'));
    const int letters = int(view->viewport()->width() / letter) + 20;
    QTest::keyClick(view, Qt::Key_End);
    QTest::keyClick(view, Qt::Key_Return);
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < letters; ++i)
            QTest::keyClick(view, Qt::Key(Qt::Key_A + i % 26));
        for (int i = 0; i < letters / 2; ++i)
            QTest::keyClick(view, Qt::Key_Left);
        QApplication::processEvents();
        timer.start();
        keystrokeToScreen(view, Qt::Key_Return);
        times.push_back(elapsedMs(timer));
        QTest::keyClick(view, Qt::Key_End);
        QTest::keyClick(view, Qt::Key_Return);
        QApplication::processEvents();
    }
    return times;
}

// Runs the event loop until `done` (then `after` ms more) or `limit` ms and returns the
// longest gap between two ticks of a 1 ms timer: the longest time the GUI thread
// could not paint.
double longestStall(int limit, const std::function<bool()>& done, int after)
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
    qint64 doneAt = -1;
    while (clock.elapsed() < limit) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (doneAt < 0 && done())
            doneAt = clock.elapsed();
        if (doneAt >= 0 && clock.elapsed() >= doneAt + after)
            break;
    }
    return std::max(worst, double(clock.nsecsElapsed() - last) / 1e6);
}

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

struct Figures {
    std::vector<double> opened, relayouts, coloured, keys, pacedKeys, pauseStall, wideSplits, pageDown, pagedMemory;
};

void append(std::vector<double>& to, const std::vector<double>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

struct Options {
    std::vector<qsizetype> sizes{3000000, 16 * 1024 * 1024, 30000000};
    SyntaxLanguage language = SyntaxLanguage::cLike;
    int runs = 5;
    int keys = 200;
    int paced = 12;
    int pages = 100;
    int wideSplits = 4;
    int load = 0;
    QByteArray only;
    QByteArray which = "both";
};

constexpr QSize kViewSize(860, 640);
constexpr int kSettleMs = 3000;

void openPlain(const QString& text, const QFont& font, Figures& figures)
{
    QPlainTextEdit plain;
    plain.setFont(font);
    plain.resize(kViewSize);
    plain.show();
    int relayouts = 0;
    figures.opened.push_back(openToSettledPaint(
        &plain, [&] { plain.setPlainText(text); }, relayouts));
    figures.relayouts.push_back(relayouts);
}

void openEditor(const QString& text, const Options& options, const QFont& font, Figures& figures)
{
    CodeEditor editor(options.language, font);
    editor.resize(kViewSize);
    editor.show();
    bool coloured = false;
    QObject::connect(&editor, &CodeEditor::highlightApplied, [&] { coloured = true; });
    QElapsedTimer timer;
    timer.start();
    int relayouts = 0;
    figures.opened.push_back(openToSettledPaint(
        editor.textView(), [&] { editor.setString(text); }, relayouts));
    figures.relayouts.push_back(relayouts);
    while (!coloured)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    editor.textView()->viewport()->repaint();
    figures.coloured.push_back(elapsedMs(timer));
}

void keysPlain(const QString& text, const Options& options, const QFont& font, Figures& figures)
{
    QPlainTextEdit plain;
    plain.setFont(font);
    plain.resize(kViewSize);
    plain.show();
    plain.setPlainText(text);
    settle(kSettleMs);
    putCaretInTheMiddle(&plain);
    append(figures.keys, typeKeys(&plain, options.keys));
    for (int i = 0; i < options.paced; ++i) {
        append(figures.pacedKeys, typeKeys(&plain, 1));
        figures.pauseStall.push_back(longestStall(
            CodeEditor::editDebounceMs * 3, [] { return true; }, CodeEditor::editDebounceMs * 3));
    }
    append(figures.pageDown, pageDown(&plain, options.pages));
    // Beside the editor, which does not wrap, this one does not either.
    plain.setLineWrapMode(QPlainTextEdit::NoWrap);
    settle(kSettleMs);
    putCaretInTheMiddle(&plain);
    append(figures.wideSplits, splitWideLines(&plain, options.wideSplits));
}

void keysEditor(const QString& text, const Options& options, const QFont& font, Figures& figures)
{
    CodeEditor editor(options.language, font);
    editor.resize(kViewSize);
    editor.show();
    int caretReports = 0;
    editor.onCaretChange = [&](int, int) { ++caretReports; };
    editor.onTextChange = [] {};
    bool coloured = false;
    QObject::connect(&editor, &CodeEditor::highlightApplied, [&] { coloured = true; });
    // Room for the typed characters below the colouring limit, so every recolouring
    // of a coloured size is a real one.
    QString loaded = text;
    if (text.size() <= 3000000)
        loaded.chop(std::min<qsizetype>(loaded.size(), options.keys + options.paced + 16));
    editor.setString(loaded);
    while (!coloured)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    settle(kSettleMs);
    putCaretInTheMiddle(editor.textView());
    append(figures.keys, typeKeys(editor.textView(), options.keys));
    // Each paced key is followed by a pause in which its recolouring lands.
    for (int i = 0; i < options.paced; ++i) {
        coloured = false;
        append(figures.pacedKeys, typeKeys(editor.textView(), 1));
        figures.pauseStall.push_back(longestStall(
            15000, [&] { return coloured; }, CodeEditor::editDebounceMs));
    }
    // Scrolling through the file a page at a time colours each page as it comes
    // into view; the memory kept for lines once shown must not grow with them.
    const double before = residentMiB();
    append(figures.pageDown, pageDown(editor.textView(), options.pages));
    figures.pagedMemory.push_back(residentMiB() - before);
    putCaretInTheMiddle(editor.textView());
    append(figures.wideSplits, splitWideLines(editor.textView(), options.wideSplits));
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray name = argv[i];
        const QByteArray value = argv[i + 1];
        if (name == "--sizes") {
            options.sizes.clear();
            for (const QByteArray& size : value.split(','))
                options.sizes.push_back(size.toLongLong());
        } else if (name == "--language") {
            options.language = SyntaxLanguages::fromRawValue(QString::fromLatin1(value)).value_or(options.language);
        } else if (name == "--runs") {
            options.runs = std::max(value.toInt(), 1);
        } else if (name == "--keys") {
            options.keys = std::max(value.toInt(), 1);
        } else if (name == "--paced") {
            options.paced = std::max(value.toInt(), 0);
        } else if (name == "--pages") {
            options.pages = std::max(value.toInt(), 0);
        } else if (name == "--wide") {
            options.wideSplits = std::max(value.toInt(), 0);
        } else if (name == "--load") {
            options.load = std::max(value.toInt(), 0);
        } else if (name == "--only") {
            options.only = value;
        } else if (name == "--which") {
            options.which = value;
        } else {
            std::fprintf(stderr, "editor_bench: unknown option %s\n", name.constData());
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    // Forked before the application starts any thread.
    const auto load = std::make_unique<BusyProcesses>(options.load);
    QApplication app(argc, argv);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(13);
    std::printf("editor_bench: %s, %d runs, %d keys + %d paced, %d busy processes, platform %s, load %s\n",
                qPrintable(SyntaxLanguages::rawValue(options.language)), options.runs, options.keys, options.paced,
                load->count(), qPrintable(QApplication::platformName()), BusyProcesses::loadAverage().constData());

    for (const qsizetype size : options.sizes) {
        const QString text = generate(options.language, size);
        std::printf("%lld characters, %lld lines%s\n", static_cast<long long>(text.size()),
                    static_cast<long long>(text.count(u'\n') + 1), size <= 3000000 ? ", coloured" : ", not coloured");
        std::fflush(stdout);
        if (options.only != "keys") {
            Figures plain, editor;
            for (int run = 0; run < options.runs; ++run) {
                const bool withPlain = options.which != "editor";
                if (run % 2 == 0 && withPlain)
                    openPlain(text, font, plain);
                if (options.which != "plain")
                    openEditor(text, options, font, editor);
                if (run % 2 == 1 && withPlain)
                    openPlain(text, font, plain);
            }
            printPair("open to settled paint", plain.opened, editor.opened);
            printPair("whole-document relayouts after", plain.relayouts, editor.relayouts, "  ");
            if (size <= 3000000)
                printPair("open to fully coloured", plain.opened, editor.coloured);
            std::fflush(stdout);
        }
        if (options.only != "open") {
            Figures plain, editor;
            for (int run = 0; run < options.runs; ++run) {
                const bool withPlain = options.which != "editor";
                if (run % 2 == 0 && withPlain)
                    keysPlain(text, options, font, plain);
                if (options.which != "plain")
                    keysEditor(text, options, font, editor);
                if (run % 2 == 1 && withPlain)
                    keysPlain(text, options, font, plain);
            }
            printPair("keystroke to screen", plain.keys, editor.keys);
            printPair("paced keystroke to screen", plain.pacedKeys, editor.pacedKeys);
            printPair("longest stall in a pause", plain.pauseStall, editor.pauseStall);
            printPair("Return splitting a too wide line", plain.wideSplits, editor.wideSplits);
            printPair("page down", plain.pageDown, editor.pageDown);
            const Stats memory = summarize(editor.pagedMemory);
            std::printf("  %-34s editor median %.1f worst %.1f MiB\n", "memory grown while paging down", memory.median,
                        memory.worst);
            std::fflush(stdout);
        }
    }
    std::printf("load after the runs: %s\n", BusyProcesses::loadAverage().constData());
    return 0;
}
