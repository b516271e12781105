/*
 * Tests the paste review sheet and the text document behind it through real Qt widgets. A Sheet
 * shows a main window, presents the controller over it and records each outcome the callback hands
 * back, so each test presses keys or clicks and then checks how many outcomes arrived and what
 * they held. The document tests check that loading text and reading it back returns every
 * character, and that offsets in the raw text map to positions in the document. The highlight
 * helpers place a cursor one past a character, because a cursor reports the format of the
 * character before it.
 */
#include "OVUI/Paste/PasteReviewController.h"
#include "OVUI/Paste/PasteTextDocument.h"
#include "tests/support/TestHarness.h"
#include "tests/OVUIMain/UiTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

struct Sheet {
    QMainWindow window;
    QList<PasteReviewController::Outcome> outcomes;
    // A QPointer, so a test can see that the controller has gone (null) after it closes and never
    // touch a deleted one.
    QPointer<PasteReviewController> controller;

    explicit Sheet(const PasteReview& review)
    {
        window.resize(800, 600);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
        // The callback captures this, so every outcome, pasted or cancelled, lands in this Sheet's
        // list.
        controller = PasteReviewController::present(
            review, &window, [this](PasteReviewController::Outcome o) { outcomes.append(std::move(o)); });
        // A controller that is null counts as not ready, so the wait fails instead of
        // dereferencing it.
        EXPECT_TRUE(waitFor([&] { return controller && controller->isVisible(); }));
    }
    QPlainTextEdit* text() const { return controller->textView(); }
};

PasteReview multiline(const QString& text)
{
    // With no fixed version the sheet asks about several lines: it has a stop-asking box and no
    // version control.
    return PasteReview{text, std::nullopt};
}

QColor backgroundAt(QTextDocument* document, int position)
{
    QTextCursor cursor(document);
    cursor.setPosition(position + 1);  // the format of the character before the cursor
    return cursor.charFormat().background().color();
}

bool highlighted(QTextDocument* document, int position)
{
    QTextCursor cursor(document);
    // A character counts as highlighted only if its format sets a background brush and that brush
    // is not NoBrush, so a background that was cleared explicitly reads as plain.
    cursor.setPosition(position + 1);
    return cursor.charFormat().hasProperty(QTextFormat::BackgroundBrush)
           && cursor.charFormat().background().style() != Qt::NoBrush;
}

TEST(PasteTextDocumentTest, GivesBackExactlyWhatWasLoaded)
{
    const QString nbsp(QChar(0x00A0)), ls(QChar(0x2028)), ps(QChar(0x2029));
    // Each string mixes kinds of breaks (CR, LF, CR LF, U+2028, U+2029, NEL) with other special
    // characters, and each must come back character for character.
    const QString cases[] = {
        QString(),
        QStringLiteral("one line"),
        QStringLiteral("a\nb\n"),
        QStringLiteral("a\r\nb\r\n"),
        QStringLiteral("a\rb\r\r\nc\n\r"),
        QStringLiteral("echo") + nbsp + QStringLiteral("x") + ls + QStringLiteral("y") + ps + QStringLiteral("z"),
        QStringLiteral("\n\n\r\n"),
        QStringLiteral("tab\there \u0085 nel"),
    };
    // One document is reused for every case, so load must replace what the previous case left
    // rather than add to it.
    QTextDocument document;
    for (const QString& text : cases) {
        PasteTextDocument::load(&document, text);
        EXPECT_EQ(PasteTextDocument::text(&document), text) << text.toStdString();
    }
    // In "a\r\nb\r\nc" offset 3 is the b; CR LF is one break in the document, so b sits at
    // position 2, and c at offset 6 sits at 4.
    EXPECT_EQ(PasteTextDocument::position(QStringLiteral("a\r\nb\r\nc"), 3), 2);
    EXPECT_EQ(PasteTextDocument::position(QStringLiteral("a\r\nb\r\nc"), 6), 4);
    // With LF breaks only, offsets and positions are the same.
    EXPECT_EQ(PasteTextDocument::position(QStringLiteral("a\nb"), 2), 2);
}

TEST(PasteReviewTest, SeveralLinesPastesExactlyTheEditedTextOnce)
{
    ORV_REQUIRE_HARNESS();
    const QString nbsp(QChar(0x00A0)), ls(QChar(0x2028));
    const QString original = QStringLiteral("echo") + nbsp + QStringLiteral("1\r\nprintf a") + ls
                             + QStringLiteral("b\r\nls\n");
    Sheet sheet(multiline(original));
    PasteReviewController* c = sheet.controller;
    EXPECT_EQ(c->titleLabel()->text(), QStringLiteral("Paste several lines?"));
    EXPECT_EQ(c->windowTitle(), QStringLiteral("Paste several lines?"));
    EXPECT_EQ(c->versionControl(), nullptr);
    ASSERT_NE(c->stopAskingBox(), nullptr);
    EXPECT_FALSE(c->stopAskingBox()->isChecked());
    EXPECT_EQ(c->countLabel()->text(), QStringLiteral("4 lines"));  // U+2028 ends a line too
    EXPECT_EQ(c->windowModality(), Qt::WindowModal);

    // Typing at the end (where the cursor starts) adds to the text as shown.
    QTest::keyClicks(sheet.text(), QStringLiteral("pwd"));
    // The trailing "\n" did not add a line to the count until text followed it: after "pwd" there
    // are 5 lines ("echo 1", "printf a", "b", "ls", "pwd").
    EXPECT_EQ(c->countLabel()->text(), QStringLiteral("5 lines"));
    c->stopAskingBox()->setChecked(true);
    sheet.text()->setFocus();
    // Ctrl+Return pastes.
    QTest::keyClick(sheet.text(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(sheet.text(), Qt::Key_Return, Qt::ControlModifier);  // a repeat must not paste twice
    // If the controller is still alive, a direct paste() call must not add a second outcome
    // either.
    sheet.controller.isNull() ? void() : c->paste();
    ASSERT_EQ(sheet.outcomes.size(), 1);
    // The NBSP, the CR LFs and the U+2028 come through unchanged, with the typed text added at the
    // end.
    EXPECT_EQ(sheet.outcomes[0].text, std::optional<QString>(original + QStringLiteral("pwd")));
    EXPECT_TRUE(sheet.outcomes[0].stopAsking);
    // After pasting, the controller deletes itself.
    EXPECT_TRUE(waitFor([&] { return sheet.controller.isNull(); }));
}

TEST(PasteReviewTest, KeysPasteCancelOrBreakTheLine)
{
    ORV_REQUIRE_HARNESS();
    {  // plain Return is a line break in the text; Alt+Ctrl+Return does nothing
        Sheet sheet(multiline(QStringLiteral("a\nb")));
        QTest::keyClick(sheet.text(), Qt::Key_Return);
        QTest::keyClick(sheet.text(), Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_TRUE(sheet.outcomes.isEmpty());
        // Plain Return added "\n" at the end of the text.
        EXPECT_EQ(sheet.controller->currentText(), QStringLiteral("a\nb\n"));
        // Ctrl+Shift+Enter on the keypad also pastes.
        QTest::keyClick(sheet.text(), Qt::Key_Enter, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier);
        ASSERT_EQ(sheet.outcomes.size(), 1);
        EXPECT_EQ(sheet.outcomes[0].text, std::optional<QString>(QStringLiteral("a\nb\n")));
    }
    {  // Escape cancels, and a ticked box is not reported for a cancelled paste
        Sheet sheet(multiline(QStringLiteral("a\nb")));
        sheet.controller->stopAskingBox()->setChecked(true);
        QTest::keyClick(sheet.text(), Qt::Key_Escape);
        ASSERT_EQ(sheet.outcomes.size(), 1);
        // A cancel gives no text and reports stopAsking as false, even though the box was ticked.
        EXPECT_EQ(sheet.outcomes[0], (PasteReviewController::Outcome{std::nullopt, false}));
    }
    {  // emptied text pastes an empty string and counts one line
        Sheet sheet(multiline(QStringLiteral("a\nb")));
        sheet.text()->selectAll();
        QTest::keyClick(sheet.text(), Qt::Key_Delete);
        // Empty text still counts as one line, in the singular.
        EXPECT_EQ(sheet.controller->countLabel()->text(), QStringLiteral("1 line"));
        sheet.controller->pasteButton()->click();
        ASSERT_EQ(sheet.outcomes.size(), 1);
        EXPECT_EQ(sheet.outcomes[0].text, std::optional<QString>(QString()));
    }
}

TEST(PasteReviewTest, FixedVersionHighlightsChangesAndSwitchesToTheOriginal)
{
    ORV_REQUIRE_HARNESS();
    // Ranges point into the fixed text, after a CR LF that the text view shows as
    // one break: the highlight must still land on the quote characters.
    const QString original = QStringLiteral("cd /tmp\r\necho \u201Chi\u201D \u2013 x");
    SanitizedPaste fixed;
    fixed.text = QStringLiteral("cd /tmp\r\necho \"hi\" \u2013 x");
    // In the fixed text, offsets 14 and 17 are the two straight quotes and offset 19 is the en
    // dash, which stays unresolved.
    fixed.fixedRanges = {PasteRange{14, 1}, PasteRange{17, 1}};
    fixed.unresolvedRanges = {PasteRange{19, 1}};
    Sheet sheet(PasteReview{original, fixed});
    PasteReviewController* c = sheet.controller;
    EXPECT_EQ(c->titleLabel()->text(), QStringLiteral("Paste with typography fixed?"));
    // A fixed version has no stop-asking box; instead a version control shows, with the fixed text
    // at index 0.
    EXPECT_EQ(c->stopAskingBox(), nullptr);
    ASSERT_NE(c->versionControl(), nullptr);
    EXPECT_EQ(c->versionControl()->currentIndex(), 0);
    EXPECT_EQ(c->currentText(), fixed.text);
    EXPECT_EQ(c->countLabel()->text(), QStringLiteral("2 lines"));

    QTextDocument* document = sheet.text()->document();
    const QString shown = document->toRawText();
    for (int i = 0; i < shown.size(); ++i) {
        const bool expected = i == 13 || i == 16 || i == 18;  // one position less than the offsets: CR LF
        EXPECT_EQ(highlighted(document, i), expected)
            << "position " << i << " '" << QString(shown[i]).toStdString() << "'";
    }
    EXPECT_NE(backgroundAt(document, 13), backgroundAt(document, 18));  // fixed and unresolved differ

    // Typing right after a highlighted character is not highlighted.
    QTextCursor after(document);
    // Position 14 is just after the opening quote at 13, so "Z" is typed there and must not take
    // on its highlight.
    after.setPosition(14);
    sheet.text()->setTextCursor(after);
    QTest::keyClicks(sheet.text(), QStringLiteral("Z"));
    EXPECT_FALSE(highlighted(document, 14));

    // Index 1 loads the original, which has no highlights at all.
    c->versionControl()->setCurrentIndex(1);
    EXPECT_EQ(c->currentText(), original);
    // characterCount includes the document's final block separator, hence the minus one.
    for (int i = 0; i < document->characterCount() - 1; ++i)
        EXPECT_FALSE(highlighted(document, i)) << i;
    c->versionControl()->setCurrentIndex(0);
    EXPECT_EQ(c->currentText(), fixed.text);  // the edit is gone with the switch
    // Going back to the fixed version brings its highlights back.
    EXPECT_TRUE(highlighted(document, 13));

    QTest::keyClick(sheet.text(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(sheet.outcomes.size(), 1);
    // The outcome holds the fixed text as loaded, since the edit was dropped, and stopAsking is
    // false because this sheet has no box.
    EXPECT_EQ(sheet.outcomes[0], (PasteReviewController::Outcome{fixed.text, false}));
}

TEST(PasteReviewTest, WindowGoneBeforeConfirmingStillCompletes)
{
    ORV_REQUIRE_HARNESS();
    QList<PasteReviewController::Outcome> outcomes;
    auto* window = new QMainWindow;
    window->show();
    // The window is the parent here, so deleting it takes the controller with it.
    QPointer<PasteReviewController> c = PasteReviewController::present(
        multiline(QStringLiteral("x\ny")), window, [&](PasteReviewController::Outcome o) { outcomes.append(o); });
    delete window;  // takes the sheet with it: that is a cancellation, reported once
    // The QPointer went null because the controller was deleted along with its window.
    EXPECT_TRUE(c.isNull());
    ASSERT_EQ(outcomes.size(), 1);
    // No text means the paste was cancelled.
    EXPECT_FALSE(outcomes[0].text);
}

}  // namespace
