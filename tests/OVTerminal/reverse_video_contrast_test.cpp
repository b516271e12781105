// The contrast a user sees under reverse video for the whole screen (DECSCNM), in
// the light theme and the dark one: text in each of the sixteen colours stands out
// from the screen behind it at least as much as without reverse video.

#include "OVTerminal/Display/TerminalContrast.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTheme.h"

#include "tests/support/TestHarness.h"

#include <QImage>
#include <QPalette>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace {

TEST(ReverseVideoContrast, TextKeepsTheContrastItHasWithoutReverseVideo)
{
    ORV_REQUIRE_HARNESS();
    for (const bool light : {true, false}) {
        SCOPED_TRACE(light ? "light theme" : "dark theme");
        const TerminalTheme& theme = light ? TerminalTheme::light() : TerminalTheme::dark();
        TerminalSession session;
        OVTerminalView view{session};
        view.setPalette(QPalette(light ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x30, 0x30, 0x30)));
        view.resize(view.cellSize().width() * 60 + view.scrollBar()->sizeHint().width(), view.cellSize().height() * 4);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 30000));

        // Each colour as two full blocks (the cell's colour whole), by the codes
        // programs use: 30-37 and 90-97; a blank cell after each.
        QByteArray line;
        for (int i = 0; i < 16; ++i)
            line += "\x1b[" + QByteArray::number(i < 8 ? 30 + i : 90 + i - 8) + "m\u2588\u2588\x1b[0m ";
        const auto pixelAt = [&view](const QImage& image, int column) {
            const QSize cell = view.cellSize();
            const QPointF p(column * cell.width() + cell.width() / 2.0, cell.height() / 2.0);
            return QColor(image.pixel(int(p.x() * image.devicePixelRatio()), int(p.y() * image.devicePixelRatio())));
        };
        std::array<double, 16> ratios[2];
        std::array<QColor, 16> seen[2];
        for (const bool reverse : {false, true}) {
            view.feed(QByteArray(reverse ? "\x1b[?5h" : "\x1b[?5l") + "\x1b[H" + line);
            // The frame that shows the line on the screen's colour of the mode.
            const QColor screen = reverse ? theme.foreground : theme.background;
            QImage image;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    image = view.grab().toImage();
                    return pixelAt(image, 2).rgb() == screen.rgb() && pixelAt(image, 47).rgb() == screen.rgb()
                           && pixelAt(image, 45).rgb() != screen.rgb();
                },
                5000));
            for (int i = 0; i < 16; ++i) {
                seen[reverse][size_t(i)] = pixelAt(image, 3 * i);
                ratios[reverse][size_t(i)] = TerminalContrast::ratio(seen[reverse][size_t(i)], screen);
            }
        }
        for (size_t i = 0; i < 16; ++i)
            EXPECT_GE(ratios[1][i], ratios[0][i] - 0.02)
                << "colour " << i << ": " << seen[0][i].name().toStdString() << " without reverse video ("
                << ratios[0][i] << ":1), " << seen[1][i].name().toStdString() << " with it (" << ratios[1][i] << ":1)";
    }
}

TEST(ReverseVideoContrast, ATextColourIsBroughtToTheContrastAskedFor)
{
    struct Case {
        const char* what;
        QColor text, background;
        double wanted;
        std::optional<QColor> expected;  // else: changed just enough to reach `wanted`
    };
    const Case cases[] = {
        {"grey on near-black, lightened", QColor(0x3A, 0x3A, 0x3C), QColor(0x1D, 0x1D, 0x1F), 5.99, std::nullopt},
        {"yellow on light grey, darkened", QColor(0xF5, 0xC4, 0x51), QColor(0xE5, 0xE5, 0xEA), 10.45, std::nullopt},
        {"enough already, unchanged", QColor(0x10, 0x10, 0x10), QColor(0xFF, 0xFF, 0xFF), 4.5,
         QColor(0x10, 0x10, 0x10)},
        {"more than any colour has: the end that stands out most", QColor(0x80, 0x80, 0x80), QColor(0x80, 0x80, 0x80),
         21, QColor(Qt::black)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QColor shown = TerminalContrast::atLeast(c.text, c.background, c.wanted);
        if (c.expected) {
            EXPECT_EQ(shown.name().toStdString(), c.expected->name().toStdString());
            continue;
        }
        const double reached = TerminalContrast::ratio(shown, c.background);
        EXPECT_GE(reached, c.wanted) << shown.name().toStdString();
        // No farther than it takes.
        EXPECT_LT(reached, c.wanted * 1.05) << shown.name().toStdString();
    }
    EXPECT_NEAR(TerminalContrast::ratio(Qt::black, Qt::white), 21, 1e-9);
    EXPECT_NEAR(TerminalContrast::ratio(QColor(0x3A, 0x3A, 0x3C), QColor(0x1D, 0x1D, 0x1F)), 1.48, 0.01);
}

}  // namespace
