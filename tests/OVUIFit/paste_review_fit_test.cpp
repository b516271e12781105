// The paste review at a large font on a screen of a user's size, with and without
// a fixed version: the window takes the size its texts need and stays inside the
// screen's free area, with its choice, its count and its two buttons whole.

#include "OVUI/Paste/PasteReviewController.h"
#include "tests/OVUIFit/WindowFitTest.h"
#include "tests/support/EventLoopWait.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

namespace {

TEST_F(WindowFitTest, PasteReviewShowsItsChoiceAndButtonsWhole)
{
    QWidget& parent = mainWindow();
    const QString lines = QStringLiteral("sudo systemctl restart nginx\nsudo journalctl -u nginx --since today\n");
    SanitizedPaste fixed;
    fixed.text = QStringLiteral("echo \"done\" -- now\nls -la\n");
    fixed.fixedRanges = {{5, 1}, {10, 1}};
    forEachLanguage([&](AppLanguage) {
        for (const PasteReview& review : {PasteReview{lines, std::nullopt}, PasteReview{lines, fixed}}) {
            SCOPED_TRACE(review.sanitized ? "typography" : "several lines");
            std::optional<PasteReviewController::Outcome> outcome;
            QPointer<PasteReviewController> sheet = PasteReviewController::present(
                review, &parent, [&](PasteReviewController::Outcome o) { outcome = std::move(o); });
            ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 30000));
            waitUntil([&] { return insideArea(sheet) && everyTextWhole(sheet); }, 5000);
            EXPECT_TRUE(insideArea(sheet));
            QList<QWidget*> footer{sheet->findChild<QPushButton*>(QStringLiteral("paste-cancel")),
                                   sheet->pasteButton()};
            if (sheet->stopAskingBox())
                footer << sheet->stopAskingBox();
            for (QWidget* widget : footer) {
                ASSERT_TRUE(widget);
                EXPECT_TRUE(wholeOnScreen(widget));
                EXPECT_TRUE(showsWholeText(widget));
            }
            // The version switch as wide as its tabs' whole titles.
            if (QTabBar* versions = sheet->versionControl()) {
                EXPECT_GE(versions->width(), versions->sizeHint().width());
                EXPECT_TRUE(wholeOnScreen(versions));
            }
            EXPECT_TRUE(everyTextWhole(sheet));
            sheet->cancel();
            ASSERT_TRUE(waitUntil([&] { return !sheet; }));
            EXPECT_TRUE(outcome.has_value());
        }
    });
}

}  // namespace
