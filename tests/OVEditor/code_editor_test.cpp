#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVEditor/CodeTheme.h"
#include "OVEditor/EditorFindBar.h"
#include "OVEditor/LineNumberRuler.h"

#include "tests/support/EventLoopWait.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

QFont codeFont(qreal points = 13)
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(points);
    return font;
}

// The colour drawn at a document position, or nothing for the text colour.
std::optional<QColor> colorAt(const CodeEditor& editor, int position)
{
    const QTextBlock block = editor.textView()->document()->findBlock(position);
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        const int local = position - block.position();
        if (local >= range.start && local < range.start + range.length)
            return range.format.foreground().color();
    }
    return std::nullopt;
}

QColor light(TokenKind kind)
{
    return CodeTheme::color(kind).resolve(false);
}

class CodeEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        editor.setPalette(palette);
        editor.resize(600, 400);
        editor.onTextChange = [this] { ++textChanges; };
        editor.onCaretChange = [this](int line, int column) { caret = {line, column}; };
        editor.show();
    }

    bool waitForColors()
    {
        return waitUntil([this] { return !editor.isHighlightPending(); }, 10000);
    }

    CodeEditor editor{SyntaxLanguage::json, codeFont()};
    int textChanges = 0;
    std::pair<int, int> caret{0, 0};
};

TEST_F(CodeEditorTest, LoadColoursAtOnceWithoutAnEditOrUndoStep)
{
    editor.textView()->setFocus();
    ASSERT_TRUE(editor.setString(QStringLiteral("{\"key\": 12}\n")));
    EXPECT_EQ(editor.textVersion(), 1u);
    EXPECT_EQ(editor.textView()->textCursor().position(), 0);
    EXPECT_EQ(caret, std::make_pair(1, 1));
    ASSERT_TRUE(waitForColors());
    EXPECT_EQ(editor.appliedHighlightCount(), 1);
    EXPECT_EQ(colorAt(editor, 1), light(TokenKind::key));
    EXPECT_EQ(colorAt(editor, 9), light(TokenKind::number));
    // Colouring is no edit: no callback, no version, nothing to undo.
    EXPECT_EQ(textChanges, 0);
    EXPECT_EQ(editor.textVersion(), 1u);
    EXPECT_FALSE(editor.textView()->document()->isUndoAvailable());
}

TEST_F(CodeEditorTest, KeystrokesInARowLeadToOneRecolouring)
{
    ASSERT_TRUE(editor.setString(QStringLiteral("{\"a\": 1}")));
    ASSERT_TRUE(waitForColors());
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.setPosition(7);
    editor.textView()->setTextCursor(cursor);
    QTest::keyClicks(editor.textView(), QStringLiteral("234"));
    EXPECT_EQ(textChanges, 3);
    EXPECT_EQ(editor.textVersion(), 4u);
    ASSERT_TRUE(waitForColors());
    EXPECT_EQ(editor.appliedHighlightCount(), 2);
    EXPECT_EQ(colorAt(editor, 9), light(TokenKind::number));
    EXPECT_TRUE(editor.textView()->document()->isUndoAvailable());
}

TEST_F(CodeEditorTest, ColoursOfAStaleVersionAreNeverApplied)
{
    // A large text keeps the worker busy while the edit arrives; the load's run is
    // cancelled and only the edited text is coloured.
    QString big;
    for (int i = 0; i < 20000; ++i)
        big += QStringLiteral("{\"key%1\": [1, 2, \"three\"]}\n").arg(i);
    ASSERT_TRUE(editor.setString(big));
    QTest::keyClicks(editor.textView(), QStringLiteral("\"s\" "));
    ASSERT_TRUE(waitForColors());
    EXPECT_EQ(editor.appliedHighlightCount(), 1);
    EXPECT_EQ(colorAt(editor, 0), light(TokenKind::string));
    EXPECT_EQ(colorAt(editor, 5), light(TokenKind::key));  // shifted by the four typed characters
}

TEST_F(CodeEditorTest, LinesScrolledIntoViewGetTheirColours)
{
    QString text;
    for (int i = 0; i < 3000; ++i)
        text += QStringLiteral("{\"k\": %1}\n").arg(i);
    ASSERT_TRUE(editor.setString(text));
    ASSERT_TRUE(waitForColors());
    const int last = int(text.lastIndexOf(u'{'));
    editor.textView()->verticalScrollBar()->setValue(editor.textView()->verticalScrollBar()->maximum());
    editor.textView()->viewport()->repaint();
    EXPECT_EQ(colorAt(editor, last + 1), light(TokenKind::key));
    EXPECT_EQ(colorAt(editor, last + 6), light(TokenKind::number));
}

TEST_F(CodeEditorTest, ColoursSitOnTheirCharactersWhateverTheLineEndings)
{
    // The first colouring of a load reads the text before the document holds it;
    // its offsets must still be the document's.
    for (const QString& text : {QStringLiteral("[1,\n\"s\",\n22]\n"), QStringLiteral("[1,\r\n\"s\",\r\n22]\r\n"),
                                QStringLiteral("[1,\r\"s\",\u2028\n22]\r")}) {
        ASSERT_TRUE(editor.setString(text));
        ASSERT_TRUE(waitForColors());
        editor.textView()->viewport()->repaint();  // lines are coloured as they are drawn
        const QString raw = editor.textView()->document()->toRawText();
        EXPECT_EQ(colorAt(editor, int(raw.indexOf(u'"'))), light(TokenKind::string)) << text.toStdString();
        EXPECT_EQ(colorAt(editor, int(raw.indexOf(QStringLiteral("22")) + 1)), light(TokenKind::number))
            << text.toStdString();
    }
}

TEST_F(CodeEditorTest, AfterAnEditALargeTextIsColouredOnItsOwnCharacters)
{
    // After an edit the text to colour is copied from the document a slice at a
    // time; the slices must join into exactly the document's text, line ends and
    // no-break spaces included, or the colours of the lines further down move.
    QString text;
    for (int i = 0; i < 40000; ++i)
        text += QStringLiteral("{\"k\u00A0%1\": [%1, \"s\"]}\r\n").arg(i);
    ASSERT_GT(text.size(), 512 * 1024);
    ASSERT_TRUE(editor.setString(text));
    ASSERT_TRUE(waitForColors());
    QTest::keyClick(editor.textView(), Qt::Key_Space);
    ASSERT_TRUE(waitForColors());
    EXPECT_EQ(editor.appliedHighlightCount(), 2);
    CodeTextView* view = editor.textView();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    view->viewport()->repaint();
    const QString raw = view->document()->toRawText();
    const int last = int(raw.lastIndexOf(u'{'));
    EXPECT_EQ(colorAt(editor, last + 1), light(TokenKind::key));
    EXPECT_EQ(colorAt(editor, int(raw.indexOf(u'[', last)) + 1), light(TokenKind::number));
    EXPECT_EQ(colorAt(editor, int(raw.lastIndexOf(u'"')) - 1), light(TokenKind::string));
    EXPECT_EQ(editor.string(), QStringLiteral(" ") + text);
}

TEST_F(CodeEditorTest, LinesScrolledAwayAndBackLookTheSameAndKeepNoGlyphs)
{
    // Lines in view keep their shaped glyphs; those scrolled away let them go and
    // are laid out again when they return.
    QString text;
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("{\"key%1\": [%1, true, \"text\"]}\n").arg(i);
    ASSERT_TRUE(editor.setString(text));
    ASSERT_TRUE(waitForColors());
    CodeTextView* view = editor.textView();
    view->viewport()->repaint();
    const QImage before = view->viewport()->grab().toImage();
    QScrollBar* bar = view->verticalScrollBar();
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
        bar->setValue(value);
        view->viewport()->repaint();
    }
    int keeping = 0;
    for (QTextBlock block = view->document()->firstBlock(); block.isValid(); block = block.next())
        keeping += block.layout()->cacheEnabled() ? 1 : 0;
    EXPECT_LE(keeping, bar->pageStep() + 2);
    bar->setValue(0);
    view->viewport()->repaint();
    EXPECT_EQ(view->viewport()->grab().toImage(), before);
}

TEST_F(CodeEditorTest, TextsOverTheLimitLoseTheirColours)
{
    editor.setHighlightLimit(10);
    ASSERT_TRUE(editor.setString(QStringLiteral("[12345678]")));  // exactly the limit
    ASSERT_TRUE(waitForColors());
    EXPECT_EQ(colorAt(editor, 1), light(TokenKind::number));
    QTest::keyClick(editor.textView(), Qt::Key_Space);
    ASSERT_TRUE(waitForColors());
    EXPECT_EQ(colorAt(editor, 2), std::nullopt);
    // Back at the limit, the colours return.
    QTest::keyClick(editor.textView(), Qt::Key_Backspace);
    ASSERT_TRUE(waitForColors());
    EXPECT_EQ(colorAt(editor, 2), light(TokenKind::number));
}

TEST_F(CodeEditorTest, LanguageChangeRecoloursAtOnceAndTheSameLanguageDoesNothing)
{
    ASSERT_TRUE(editor.setString(QStringLiteral("# note\n")));
    ASSERT_TRUE(waitForColors());
    EXPECT_EQ(colorAt(editor, 0), std::nullopt);
    editor.setLanguage(SyntaxLanguage::json);
    QTest::qWait(editor.editDebounceMs * 2);  // nothing may follow
    EXPECT_EQ(editor.appliedHighlightCount(), 1);
    editor.setLanguage(SyntaxLanguage::shell);
    ASSERT_TRUE(waitForColors());
    EXPECT_EQ(editor.appliedHighlightCount(), 2);
    EXPECT_EQ(colorAt(editor, 0), light(TokenKind::comment));
    EXPECT_EQ(editor.textVersion(), 1u);
}

TEST_F(CodeEditorTest, FontChangeKeepsColoursAndSizesTheRuler)
{
    ASSERT_TRUE(editor.setString(QStringLiteral("[1]")));
    ASSERT_TRUE(waitForColors());
    editor.setEditorFont(codeFont(13));
    EXPECT_EQ(editor.ruler()->numberFont().pointSizeF(), 11);
    editor.setEditorFont(codeFont(10));
    EXPECT_EQ(editor.ruler()->numberFont().pointSizeF(), 9);
    EXPECT_EQ(colorAt(editor, 1), light(TokenKind::number));
    EXPECT_EQ(editor.textVersion(), 1u);
    EXPECT_EQ(textChanges, 0);
}

TEST_F(CodeEditorTest, LoadsKeepTheFontAndTabStopsAndSizeTheRulerForTheNewText)
{
    editor.setEditorFont(codeFont(10));
    const QString longText(12000, u'\n');  // 12001 lines
    ASSERT_TRUE(editor.setString(longText));
    const int fiveDigits = editor.ruler()->ruleThickness();
    ASSERT_TRUE(editor.setString(QStringLiteral("short\n")));
    const int threeDigits = editor.ruler()->ruleThickness();
    EXPECT_LT(threeDigits, fiveDigits);
    ASSERT_TRUE(editor.setString(longText));
    EXPECT_EQ(editor.ruler()->ruleThickness(), fiveDigits);
    CodeTextView* view = editor.textView();
    EXPECT_EQ(view->viewport()->geometry().left() - view->contentsRect().left(), fiveDigits);
    EXPECT_EQ(editor.ruler()->lineCount(), 12001);
    EXPECT_EQ(editor.textView()->document()->defaultFont().pointSizeF(), 10);
    const qreal space = QFontMetricsF(codeFont(10)).horizontalAdvance(QLatin1Char(' '));
    EXPECT_DOUBLE_EQ(editor.textView()->tabStopDistance(), 4 * space);
}

TEST_F(CodeEditorTest, ALargeLoadIsLaidOutOnlyOnce)
{
    // A large text is laid out when it goes in; a viewport that changes width after
    // that (the ruler's margin, the vertical scroll bar appearing) makes the view lay
    // every line out again, building a layout for each. Such a pass announces itself
    // as an update of everything from the top, where the load's own starts above it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor, 30000));
    // One line before: passes over it before the load are free and not counted.
    ASSERT_TRUE(editor.setString(QStringLiteral("short")));
    QApplication::processEvents();
    CodeTextView* view = editor.textView();
    QTextDocument* document = view->document();
    int relayouts = 0;
    QList<int> widthsWhileFilling;
    QObject context;
    QObject::connect(document->documentLayout(), &QAbstractTextDocumentLayout::update, &context,
                     [&](const QRectF& rect) {
                         if (rect.top() == 0 && rect.height() >= 1e9 && document->blockCount() > 1)
                             ++relayouts;
                     });
    QObject::connect(document, &QTextDocument::contentsChange, &context, [&](int, int, int added) {
        if (added > 1)
            widthsWhileFilling.append(view->viewport()->width());
    });
    ASSERT_TRUE(editor.setString(QString(120000, u'\n')));
    // The scroll bars show and hide through queued events.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());
    EXPECT_EQ(relayouts, 0);
    ASSERT_FALSE(widthsWhileFilling.isEmpty());
    for (int width : widthsWhileFilling)
        EXPECT_EQ(width, view->viewport()->width());
    // A short text after it gives the bar back.
    ASSERT_TRUE(editor.setString(QStringLiteral("short\n")));
    EXPECT_TRUE(waitUntil([&] { return !view->verticalScrollBar()->isVisible(); }));
}

TEST_F(CodeEditorTest, TypingInTheLongestLineLeavesTheVerticalScrollBarAlone)
{
    // Each keystroke that widens the longest line changes the document's size, and
    // the view then sets its scroll bars' ranges and steps again: a bar repainted at
    // each would cost every keystroke a bar as tall as the view.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor, 30000));
    QString text = QStringLiteral("[%1]\n").arg(QString(200, u'1'));  // wider than the view
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("[%1, 2, 3]\n").arg(i);
    ASSERT_TRUE(editor.setString(text));
    ASSERT_TRUE(waitForColors());
    ASSERT_TRUE(waitUntil([&] { return editor.textView()->horizontalScrollBar()->isVisible(); }));
    // Typing near the start of the longest line widens it without scrolling.
    CodeTextView* view = editor.textView();
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(1);
    view->setTextCursor(cursor);
    QApplication::processEvents();

    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } vertical, horizontal, lines;
    view->verticalScrollBar()->installEventFilter(&vertical);
    view->horizontalScrollBar()->installEventFilter(&horizontal);
    view->viewport()->installEventFilter(&lines);
    const int maximum = view->horizontalScrollBar()->maximum();
    const int keys = 40;
    for (int i = 0; i < keys; ++i) {
        QTest::keyClick(view, Qt::Key_1);
        QApplication::processEvents();
    }
    EXPECT_GT(view->horizontalScrollBar()->maximum(), maximum);
    EXPECT_EQ(lines.paints, keys);
    // Not one paint per key; a busy machine may let a late range repaint through.
    EXPECT_LE(vertical.paints, 2);
    EXPECT_LT(horizontal.paints, keys / 2);
    // The new range shows soon after.
    const int before = horizontal.paints;
    EXPECT_TRUE(waitUntil([&] { return horizontal.paints > before; }));
}

TEST_F(CodeEditorTest, EditsOfLinesNarrowerThanTheViewNeverMeasureEveryLine)
{
    // The layout measures every line of the document again when the line it holds as
    // the widest gets narrower; that must take a line wider than the view, not the
    // line being typed in. Such a pass is the only thing that lowers the document's
    // width while the view keeps its own.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor, 30000));
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("[%1, 2, 3]\n").arg(i);
    CodeTextView* view = editor.textView();
    const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Backspace, Qt::Key_Delete};
    for (const Qt::Key key : keys) {
        ASSERT_TRUE(editor.setString(text));
        QApplication::processEvents();
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(text.size() / 2);
        cursor.movePosition(QTextCursor::EndOfBlock);
        view->setTextCursor(cursor);
        QApplication::processEvents();
        // The line becomes the widest in view, still narrower than the view.
        for (int i = 0; i < 16; ++i)
            QTest::keyClick(view, Qt::Key_A);
        QApplication::processEvents();
        const qreal space = QFontMetricsF(codeFont()).horizontalAdvance(QLatin1Char(' '));
        ASSERT_LT(view->textCursor().block().text().size() * space, view->viewport()->width());
        QAbstractTextDocumentLayout* layout = view->document()->documentLayout();
        qreal narrowest = layout->documentSize().width();
        QObject context;
        QObject::connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, &context,
                         [&](const QSizeF& size) { narrowest = std::min(narrowest, size.width()); });
        const qreal before = narrowest;
        for (int i = 0; i < 8; ++i)
            QTest::keyClick(view, Qt::Key_Left);
        QTest::keyClick(view, key);
        QApplication::processEvents();
        EXPECT_EQ(narrowest, before) << "key " << key;
    }
}

TEST_F(CodeEditorTest, DarkPaletteRecoloursWithTheDarkValues)
{
    ASSERT_TRUE(editor.setString(QStringLiteral("[1]")));
    ASSERT_TRUE(waitForColors());
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1F, 0x1F, 0x24));
    dark.setColor(QPalette::Text, Qt::white);
    editor.setPalette(dark);
    EXPECT_EQ(colorAt(editor, 1), CodeTheme::color(TokenKind::number).resolve(true));
    EXPECT_EQ(editor.textView()->palette().color(QPalette::Base), QColor(0x1F, 0x1F, 0x24));
}

TEST_F(CodeEditorTest, ReturnRepeatsTheBlanksLeftOfTheCaret)
{
    struct Case {
        int caret;
        QString expected;
    } cases[] = {
        {9, QStringLiteral("\t  text()\n\t  ")},  // end of the line
        {1, QStringLiteral("\t\n\t  text()")},    // between the tab and the spaces
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(editor.setString(QStringLiteral("\t  text()")));
        QTextCursor cursor = editor.textView()->textCursor();
        cursor.setPosition(c.caret);
        editor.textView()->setTextCursor(cursor);
        QTest::keyClick(editor.textView(), Qt::Key_Return);
        EXPECT_EQ(editor.string(), c.expected);
    }
    ASSERT_TRUE(editor.setString(QStringLiteral("plain")));
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.movePosition(QTextCursor::End);
    editor.textView()->setTextCursor(cursor);
    QTest::keyClick(editor.textView(), Qt::Key_Return);
    EXPECT_EQ(editor.string(), QStringLiteral("plain\n"));
    editor.textView()->undo();
    EXPECT_EQ(editor.string(), QStringLiteral("plain"));
}

TEST_F(CodeEditorTest, CaretReportsTheSelectionStartInUTF16Columns)
{
    ASSERT_TRUE(editor.setString(QStringLiteral("ab\n\U0001F600x\tyz")));
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.setPosition(3);
    editor.textView()->setTextCursor(cursor);
    EXPECT_EQ(caret, std::make_pair(2, 1));
    cursor.setPosition(5);
    editor.textView()->setTextCursor(cursor);
    EXPECT_EQ(caret, std::make_pair(2, 3));  // after the astral character: two units
    cursor.setPosition(7);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    editor.textView()->setTextCursor(cursor);
    EXPECT_EQ(caret, std::make_pair(2, 5));
}

TEST_F(CodeEditorTest, WrapTurnsHorizontalScrollingOffAndOn)
{
    ASSERT_TRUE(editor.setString(QString(2000, u'x')));
    QApplication::processEvents();
    EXPECT_GT(editor.textView()->horizontalScrollBar()->maximum(), 0);
    editor.setWrapsLines(true);
    QApplication::processEvents();
    EXPECT_EQ(editor.textView()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_GT(editor.textView()->document()->firstBlock().layout()->lineCount(), 1);
    editor.setWrapsLines(false);
    QApplication::processEvents();
    EXPECT_EQ(editor.textView()->document()->firstBlock().layout()->lineCount(), 1);
}

TEST_F(CodeEditorTest, TabsStopAtMultiplesOfFourSpaces)
{
    const qreal space = QFontMetricsF(codeFont()).horizontalAdvance(QLatin1Char(' '));
    EXPECT_DOUBLE_EQ(editor.textView()->tabStopDistance(), 4 * space);
}

TEST_F(CodeEditorTest, FindBarSelectsMatchesAndWraps)
{
    ASSERT_TRUE(editor.setString(QStringLiteral("alpha beta\nALPHA")));
    editor.showFindBar();
    ASSERT_TRUE(editor.findBar()->isVisible());
    QTest::keyClicks(editor.findBar()->field(), QStringLiteral("alp"));
    EXPECT_EQ(editor.textView()->textCursor().selectionStart(), 0);
    QTest::keyClick(editor.findBar()->field(), Qt::Key_Return);
    EXPECT_EQ(editor.textView()->textCursor().selectionStart(), 11);
    QTest::keyClick(editor.findBar()->field(), Qt::Key_Return);
    EXPECT_EQ(editor.textView()->textCursor().selectionStart(), 0);
    QTest::keyClick(editor.findBar()->field(), Qt::Key_Escape);
    EXPECT_FALSE(editor.findBar()->isVisible());
    EXPECT_EQ(textChanges, 0);
}

}  // namespace
