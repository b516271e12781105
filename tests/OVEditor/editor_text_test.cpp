#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVEditor/LineNumberRuler.h"

#include "tests/support/EventLoopWait.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace {

QFont codeFont(qreal points = 13)
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(points);
    return font;
}

// Texts the document would not keep as they are, each with a line to edit.
struct ExactCase {
    const char* name;
    QString text;
};

std::vector<ExactCase> exactCases()
{
    return {
        {"crlf", QStringLiteral("first\r\nsecond\r\nedit me\r\nlast\r\n")},
        {"lone cr and mixed", QStringLiteral("a\rb\nedit me\r\nc\r\r\n\rd")},
        {"separators and nbsp", QStringLiteral("x\u2028y\u2029z\nedit me\nno\u00A0break \uFEFF\ufdd0\ufdd1\n")},
        {"stand-in code points in the file", QStringLiteral("\ufdd2\ufdd3\r\nedit me\n\ue000\r")},
        {"crlf with a lone cr", QStringLiteral("a\r\r\nedit me\r\nb\rc\r\n")},
        {"empty", QString()},
    };
}

class EditorTextTest : public ::testing::Test {
protected:
    CodeEditor editor{SyntaxLanguage::plain, codeFont()};
};

TEST_F(EditorTextTest, TextComesBackExactlyAfterLoadAndAfterAnEditElsewhere)
{
    for (const ExactCase& c : exactCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(editor.setString(c.text));
        EXPECT_EQ(editor.string(), c.text);

        const qsizetype at = c.text.indexOf(QStringLiteral("edit me"));
        if (at < 0)
            continue;
        // Type over "edit" on the document line that holds it.
        const QTextBlock block = editor.textView()->document()->findBlockByNumber(int(c.text.left(at).count(u'\n')));
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor,
                            int(block.text().indexOf(QStringLiteral("edit"))));
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 4);
        editor.textView()->setTextCursor(cursor);
        QTest::keyClicks(editor.textView(), QStringLiteral("EDIT"));
        QString expected = c.text;
        expected.replace(at, 4, QStringLiteral("EDIT"));
        EXPECT_EQ(editor.string(), expected);
    }
}

TEST_F(EditorTextTest, NewLinesOfACRLFFileGetCRLF)
{
    ASSERT_TRUE(editor.setString(QStringLiteral("one\r\ntwo\r\n")));
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.setPosition(3);
    editor.textView()->setTextCursor(cursor);
    QTest::keyClick(editor.textView(), Qt::Key_Return);
    QTest::keyClick(editor.textView(), Qt::Key_Return, Qt::ShiftModifier);  // never U+2028
    EXPECT_EQ(editor.string(), QStringLiteral("one\r\n\r\n\r\ntwo\r\n"));
}

TEST_F(EditorTextTest, ClipboardKeepsCarriageReturns)
{
    ASSERT_TRUE(editor.setString(QStringLiteral("a\rb\nc\n")));
    editor.textView()->selectAll();
    editor.textView()->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\rb\nc\n"));

    auto* data = new QMimeData;
    data->setText(QStringLiteral("x\ry\r\n\ufdd2"));
    QTextCursor end = editor.textView()->textCursor();
    end.movePosition(QTextCursor::End);
    editor.textView()->setTextCursor(end);
    QApplication::clipboard()->setMimeData(data);
    editor.textView()->paste();
    // The stand-in of CR in this text is U+FDD2, so a pasted one cannot stay itself.
    EXPECT_EQ(editor.string(), QStringLiteral("a\rb\nc\nx\ry\r\n\uFFFD"));

    // In a CRLF file a CR of its own before a line end is kept apart from the pair.
    ASSERT_TRUE(editor.setString(QStringLiteral("a\r\r\nb\r\n")));
    editor.textView()->selectAll();
    editor.textView()->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\r\nb\n"));
}

TEST_F(EditorTextTest, RulerCountsLinesByLineFeedOnly)
{
    struct Case {
        QString text;
        qsizetype offset;
        int line;
    } cases[] = {
        {QStringLiteral("a\nb"), 0, 1},        {QStringLiteral("a\nb"), 1, 1},
        {QStringLiteral("a\nb"), 2, 2},        {QStringLiteral("a\nb"), 99, 2},
        {QStringLiteral("a\r\nb\r\nc"), 4, 3},  // document offsets: the CR of CRLF is a line end
        {QStringLiteral("a\rb\rc"), 4, 1},     {QString(), 0, 1},
        {QStringLiteral("a\n"), 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ASSERT_TRUE(editor.setString(c.text));
        EXPECT_EQ(editor.ruler()->lineNumber(c.offset), c.line);
    }
}

TEST_F(EditorTextTest, RulerAfterEditsShowsWhatAFreshRulerShows)
{
    // The ruler repaints only the rows an edit touched and keeps shaped numbers
    // between paints: after lines come and go it must match a fresh one.
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    CodeEditor fresh{SyntaxLanguage::plain, codeFont()};
    int left = 0;
    for (CodeEditor* e : {&editor, &fresh}) {
        e->setGeometry(left, 0, 400, 300);
        e->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(e, 30000));
        left += 450;  // side by side: the screen is read back below
    }
    // What the screen shows, not a fresh rendering: a row the ruler did not
    // repaint keeps what it showed before.
    const auto shown = [](CodeEditor& e) {
        LineNumberRuler* ruler = e.ruler();
        const QPoint at = ruler->mapTo(ruler->window(), QPoint(0, 0));
        return ruler->screen()
            ->grabWindow(ruler->window()->winId(), at.x(), at.y(), ruler->width(), ruler->height())
            .toImage();
    };
    ASSERT_TRUE(editor.setString(text));
    QApplication::processEvents();
    CodeTextView* view = editor.textView();
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(3);
    view->setTextCursor(cursor);
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClicks(view, QStringLiteral("typed"));
    QApplication::processEvents();
    cursor.setPosition(int(text.indexOf(QStringLiteral("line 5"))) + 2);
    view->setTextCursor(cursor);
    QTest::keyClick(view, Qt::Key_Backspace);  // joins two lines further down
    QTest::keyClick(view, Qt::Key_Backspace);
    QApplication::processEvents();
    ASSERT_TRUE(fresh.setString(editor.string()));
    QApplication::processEvents();
    EXPECT_EQ(editor.ruler()->lineCount(), fresh.ruler()->lineCount());
    EXPECT_EQ(shown(editor), shown(fresh));
}

TEST_F(EditorTextTest, RulerWidensAtTheThousandthLineAndNarrowsBack)
{
    ASSERT_TRUE(editor.setString(QString(998, u'\n')));  // 999 lines
    const int threeDigits = editor.ruler()->ruleThickness();
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.movePosition(QTextCursor::End);
    editor.textView()->setTextCursor(cursor);
    QTest::keyClick(editor.textView(), Qt::Key_Return);
    EXPECT_EQ(editor.ruler()->lineCount(), 1000);
    EXPECT_GT(editor.ruler()->ruleThickness(), threeDigits);
    QTest::keyClick(editor.textView(), Qt::Key_Backspace);
    EXPECT_EQ(editor.ruler()->ruleThickness(), threeDigits);
}

}  // namespace
