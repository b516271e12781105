// The light and dark palettes as a reader meets them: secondary text that can be
// read, and in dark the edges of fields, menus and the pressed segment of a
// switch drawn so they can be seen.

#include "OVUI/Support/AppearanceMode.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Sidebar/SidebarModeButton.h"
#include "OVUI/Sidebar/SidebarView.h"
#include "OVUI/Tabs/TerminalAreaView.h"
#include "tests/OVUIMain/UiModelFixture.h"
#include "tests/OVUIMain/UiTestSupport.h"
#include "tests/support/TestHarness.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Turns an 8-bit sRGB channel into linear light. For example, 128 gives 0.502, and then ((0.502 +
// 0.055) / 1.055)^2.4 ≈ 0.216. Values up to about 10 (0.03928 × 255) take the straight division by
// 12.92 instead.
double channel(double c)
{
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Weights the linear channels, so white gives 1 and black gives 0. Alpha is not read, which is why
// contrast() speaks only of opaque colours.
double luminance(const QColor& c)
{
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The contrast ratio of two opaque colours, 1 to 21.
double contrast(const QColor& a, const QColor& b)
{
    // (lighter + 0.05) / (darker + 0.05): white on black gives 1.05 / 0.05 = 21 and equal colours
    // give 1. The order of the arguments does not change the result.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast against `background` of the pixels in `area`.
double strongestContrast(const QImage& image, const QRect& area, const QColor& background)
{
    // Starts at 1, the ratio of equal colours, so an area that matches the background everywhere
    // gives 1. QRect's right() and bottom() are inclusive, so every pixel of area is read, and
    // area must lie inside the image.
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), background));
    return best;
}

class AppearanceTest : public UiModelTest {
protected:
    // Tests switch to dark or system mode; putting light back means the next test always starts
    // from it.
    void TearDown() override { AppearanceModes::apply(AppearanceMode::light); }
};

TEST_F(AppearanceTest, SecondaryTextReadsAtFourAndAHalfToOneInEveryAppearance)
{
    ORV_REQUIRE_HARNESS();
    // The view is made before setLibrary(), so its single recent row must come from the library
    // change.
    EmptyStateView empty(*model);
    Session session;
    session.id = QUuid::createUuid();
    session.name = QStringLiteral("Backups");
    session.host = QStringLiteral("backup.example.org");
    session.createdAt = QDateTime::currentDateTimeUtc();
    session.lastConnectedAt = session.createdAt;
    model->setLibrary(SessionLibrary{{}, {session}});
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty, 30000));

    // In system mode the palette is the desktop's, so only the check against Window applies to it;
    // the check against Base is made for light and dark.
    for (AppearanceMode mode : {AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark}) {
        SCOPED_TRACE(AppearanceModes::rawValue(mode).toStdString());
        AppearanceModes::apply(mode);
        // Lets the view react to the palette change before its rows are looked up again. The rows
        // are fetched anew on each pass because they are drawn again.
        QApplication::processEvents();
        // The rows are drawn again for the new palette.
        ASSERT_EQ(empty.recentButtons().size(), 1);
        const auto* target = empty.recentButtons().first()->findChild<QLabel*>(QStringLiteral("recent-target"));
        const auto* name = empty.recentButtons().first()->findChild<QLabel*>(QStringLiteral("recent-name"));
        ASSERT_TRUE(target && name);
        EXPECT_EQ(target->text(), session.target());
        const QPalette palette = QApplication::palette();
        // PlaceholderText is the role the test treats as secondary text; it must reach 4.5:1
        // against the window.
        const QColor secondary = palette.color(QPalette::PlaceholderText);
        EXPECT_GE(contrast(secondary, palette.color(QPalette::Window)), 4.5);
        // The desktop's own palette is only mended where it is too faint on the window.
        if (mode != AppearanceMode::system) {
            EXPECT_GE(contrast(secondary, palette.color(QPalette::Base)), 4.5);
        }
        // The recent list's target is secondary text, set apart from the name.
        const QColor targetColour = target->palette().color(target->foregroundRole());
        // The target label must use exactly the secondary colour, and the name label a different
        // one.
        EXPECT_EQ(targetColour, secondary);
        EXPECT_NE(targetColour, name->palette().color(name->foregroundRole()));
    }
}

TEST_F(AppearanceTest, InDarkTheSearchFieldMenuEdgesAndThePressedSwitchAreVisible)
{
    ORV_REQUIRE_HARNESS();
    AppearanceModes::apply(AppearanceMode::dark);
    // The dark Window colour is the surround that every edge below is measured against.
    const QColor window = QApplication::palette().color(QPalette::Window);
    // Edges of controls need 3:1 against what surrounds them to be seen.
    constexpr double visibleEdge = 3.0;

    SidebarState sidebarState;
    SidebarView sidebar(*model, sidebarState);
    sidebar.resize(280, 500);
    sidebar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar, 30000));
    QApplication::processEvents();

    // grab() renders the field offscreen. The field passes if any pixel reaches 3:1, in a 3×5
    // strip on its left edge at mid-height and in a 5×2 strip on its top edge at mid-width, so one
    // visible line is enough.
    const QImage field = sidebar.searchField()->grab().toImage();
    const int middle = field.height() / 2;
    EXPECT_GE(strongestContrast(field, QRect(0, middle - 2, 3, 5), window), visibleEdge) << "left edge";
    EXPECT_GE(strongestContrast(field, QRect(field.width() / 2, 0, 5, 2), window), visibleEdge) << "top edge";

    QMenu menu;
    menu.addAction(QStringLiteral("One"));
    menu.addAction(QStringLiteral("Two"));
    // The menu must be exposed before grab(); the single pixels at mid-height in its first and
    // last columns are its side borders.
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, 30000));
    const QImage popup = menu.grab().toImage();
    EXPECT_GE(strongestContrast(popup, QRect(0, popup.height() / 2, 1, 1), window), visibleEdge);
    EXPECT_GE(strongestContrast(popup, QRect(popup.width() - 1, popup.height() / 2, 1, 1), window), visibleEdge);
    menu.close();

    // The Sessions/SFTP switch: the pressed segment stands out from the other.
    QAbstractButton* pressed = sidebar.sessionsModeButton()->isChecked()
                                   ? static_cast<QAbstractButton*>(sidebar.sessionsModeButton())
                                   : sidebar.filesModeButton();
    QAbstractButton* other = pressed == sidebar.sessionsModeButton()
                                 ? static_cast<QAbstractButton*>(sidebar.filesModeButton())
                                 : sidebar.sessionsModeButton();
    ASSERT_TRUE(pressed->isChecked());
    ASSERT_FALSE(other->isChecked());
    const QImage on = pressed->grab().toImage();
    const QImage off = other->grab().toImage();
    // The pressed segment's left edge must show against the window. The pixel 4 px in at
    // mid-height must differ from the same pixel of the other segment by 1.3:1, which shows it is
    // filled.
    EXPECT_GE(strongestContrast(on, QRect(0, on.height() / 2, 2, 1), window), visibleEdge);
    const QPoint inside(4, on.height() / 2);
    EXPECT_GE(contrast(on.pixelColor(inside), off.pixelColor(inside)), 1.3) << "filled, unlike the other";
}

TEST_F(AppearanceTest, InDarkAnUnselectedRadioButtonIsVisibleAndTheSelectedOneMarked)
{
    ORV_REQUIRE_HARNESS();
    AppearanceModes::apply(AppearanceMode::dark);
    const QColor window = QApplication::palette().color(QPalette::Window);
    QWidget box;
    // The layout and both buttons are parented to box and are deleted with it.
    auto* layout = new QVBoxLayout(&box);
    auto* on = new QRadioButton(&box);
    auto* off = new QRadioButton(&box);
    layout->addWidget(on);
    layout->addWidget(off);
    on->setChecked(true);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, 30000));

    QStyleOptionButton option;
    option.initFrom(off);
    // The style gives the indicator's rectangle for the unselected button; the same rectangle is
    // then read in both images.
    const QRect indicator = off->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, off);
    const QImage unselected = off->grab().toImage();
    // Some pixel in the indicator of the unselected button must reach 3:1 against the window, so
    // its rim can be seen.
    EXPECT_GE(strongestContrast(unselected, indicator, window), 3.0) << "the rim of an unselected radio button";
    const QImage selected = on->grab().toImage();
    const QPoint centre = indicator.center();
    // At the indicator's centre the selected button must differ by 3:1 from the unselected one,
    // which is where its dot is drawn.
    EXPECT_GE(contrast(selected.pixelColor(centre), unselected.pixelColor(centre)), 3.0) << "the selected one's dot";
}

}  // namespace
