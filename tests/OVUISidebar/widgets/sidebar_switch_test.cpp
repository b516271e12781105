// The sidebar's Sessions/SFTP switch as drawn: the chosen side stands out in the
// light and the dark palette, and each symbol keeps clear of its label.

#include "OVUI/Sidebar/SidebarModeButton.h"
#include "OVUI/Support/AppearanceMode.h"

#include <QApplication>
#include <QBoxLayout>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Sums the absolute red, green and blue differences and ignores alpha, so the result runs from 0
// to 765; for example, white against black gives 765. The thresholds of 60 and 150 below are on
// this scale.
int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Whether any pixel of the columns [left, right] (within the rows of `rows`)
// differs from `background`: ink of the symbol or the label.
bool inkBetween(const QImage& image, int left, int right, QRect rows, QColor background)
{
    for (int x = left; x <= right; ++x) {
        for (int y = rows.top(); y <= rows.bottom(); ++y) {
            // A pixel within 60 of the background counts as background, so faint tinting near the
            // background colour does not count as ink.
            if (distance(image.pixelColor(x, y), background) > 60)
                return true;
        }
    }
    return false;
}

}  // namespace

TEST(SidebarSwitchTest, TheChosenSideStandsOutAndSymbolsKeepClearOfLabels)
{
    // The palette is applied before the widgets are built, so both buttons are drawn in that mode;
    // the system mode is restored at the end.
    for (AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        AppearanceModes::apply(mode);
        QWidget row;
        auto* layout = new QHBoxLayout(&row);
        auto* sessions = new SidebarModeButton(QStringLiteral("server.rack"), &row);
        sessions->setText(QStringLiteral("Sessions"));
        auto* files = new SidebarModeButton(QStringLiteral("folder"), &row);
        files->setText(QStringLiteral("SFTP"));
        layout->addWidget(sessions);
        layout->addWidget(files);
        row.resize(300, row.sizeHint().height());
        row.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&row, 30000));
        const char* name = mode == AppearanceMode::light ? "light" : "dark";

        // Both orders run, so each button is checked once as the chosen side and once as the
        // other.
        for (SidebarModeButton* chosen : {files, sessions}) {
            SidebarModeButton* other = chosen == files ? sessions : files;
            chosen->setChecked(true);
            other->setChecked(false);
            const QImage on = chosen->grab().toImage();
            const QImage off = other->grab().toImage();
            // The grabbed images are in device pixels, while iconRect and textRect are in widget
            // coordinates, so every column and row is scaled by this ratio; at ratio 2, a logical
            // column 10 becomes image column 20.
            const qreal ratio = chosen->devicePixelRatioF();
            // Beside the content, inside the rounded corners.
            const QPoint inside(int(3 * ratio), on.height() / 2);
            // The fill is sampled 3 logical pixels from the left edge, at half height.
            const QColor onFill = on.pixelColor(inside);
            const QColor offFill = off.pixelColor(inside);
            EXPECT_GT(distance(onFill, offFill), 150) << name << ": the chosen side is filled";
            // The chosen fill must also differ from the palette's HighlightedText colour by more
            // than 150.
            EXPECT_GT(distance(onFill, chosen->palette().color(QPalette::HighlightedText)), 150) << name;

            for (SidebarModeButton* button : {chosen, other}) {
                const QImage image = button == chosen ? on : off;
                const QRect icon = button->iconRect();
                const QRect text = button->textRect();
                // QRect::right() is left + width - 1, so this counts the logical columns strictly
                // between the symbol and the label.
                EXPECT_GE(text.left() - icon.right() - 1, SidebarModeButton::iconGap) << name;
                const QColor fill = image.pixelColor(inside);
                // Only the top and bottom of this rectangle are read by inkBetween; its x and
                // width play no part.
                const QRect rows(0, int(icon.top() * ratio), 1, int(icon.height() * ratio));
                // int((right + 1) * ratio) - 1 is the last device column that the icon covers;
                // with icon columns 4..19 at ratio 1.5, that is columns 6..29.
                EXPECT_TRUE(
                    inkBetween(image, int(icon.left() * ratio), int((icon.right() + 1) * ratio) - 1, rows, fill))
                    << name << ": the symbol is drawn";
                // The gap starts two columns past the icon's last device column and ends two
                // before the label's first, leaving one device column of slack on each side.
                EXPECT_FALSE(
                    inkBetween(image, int((icon.right() + 1) * ratio) + 1, int(text.left() * ratio) - 2, rows, fill))
                    << name << ": nothing between the symbol and the label";
                // Only the first 12 logical columns of the label are checked, and only within the
                // icon's rows.
                EXPECT_TRUE(inkBetween(image, int(text.left() * ratio), int((text.left() + 12) * ratio), rows, fill))
                    << name << ": the label starts where it is placed";
            }
        }
    }
    AppearanceModes::apply(AppearanceMode::system);
}
