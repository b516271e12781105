// X cursors as Qt cursors, and the drawing figures' summary text.

#include "OVX11/Host/X11CursorMapper.h"
#include "OVX11/Host/X11DrawStats.h"

#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// Builds a square cursor image whose pixel bytes are all 0x80, four bytes a pixel, with its hot
// spot at (hot, hot).
XCursorImage image(int side, const QString& name = {}, int hot = 0)
{
    XCursorImage i;
    i.width = side;
    i.height = side;
    i.hotX = hot;
    i.hotY = hot;
    i.name = name;
    i.pixels = QByteArray(side * side * 4, char(0x80));
    return i;
}

}  // namespace

TEST(X11CursorMapper, NamedCursorsTakeTheDesktopShape)
{
    const struct {
        const char* name;
        Qt::CursorShape shape;
    } cases[] = {{"xterm", Qt::IBeamCursor},
                 {"left_ptr", Qt::ArrowCursor},
                 {"hand2", Qt::PointingHandCursor},
                 {"fleur", Qt::OpenHandCursor},
                 {"sb_v_double_arrow", Qt::SizeVerCursor},
                 {"w-resize", Qt::SizeHorCursor},
                 {"no-drop", Qt::ForbiddenCursor},
                 {"alias", Qt::DragLinkCursor}};
    // Each name gets a 16-pixel image at ratio 2, so only the name can pick the shape.
    for (const auto& c : cases)
        EXPECT_EQ(X11CursorMapper::cursor(image(16, QString::fromLatin1(c.name)), 2).shape(), c.shape) << c.name;
    EXPECT_FALSE(X11CursorMapper::namedShape(QStringLiteral("context-menu")));
    // Name lookup is case-sensitive: the upper-case form of a known name gets no shape.
    EXPECT_FALSE(X11CursorMapper::namedShape(QStringLiteral("XTERM")));
}

TEST(X11CursorMapper, ImagesKeepTheirPointSizeUnlessLargeOrNamed)
{
    // An unnamed 16-pixel image at ratio 2 keeps 16 points, and its hot spot is unscaled.
    const QCursor small = X11CursorMapper::cursor(image(16, {}, 8), 2);
    EXPECT_EQ(small.shape(), Qt::BitmapCursor);
    EXPECT_EQ(small.pixmap().deviceIndependentSize(), QSizeF(16, 16));
    EXPECT_EQ(small.hotSpot(), QPoint(8, 8));

    // At 48 pixels the image counts as large: 48 / 2 gives 24 points, and hot spot 20 / 2 gives
    // 10.
    const QCursor large = X11CursorMapper::cursor(image(48, {}, 20), 2);
    EXPECT_EQ(large.pixmap().deviceIndependentSize(), QSizeF(24, 24));
    EXPECT_EQ(large.hotSpot(), QPoint(10, 10));

    // A name with no desktop shape still scales by the ratio: 16 / 2 gives 8 points.
    const QCursor named = X11CursorMapper::cursor(image(16, QStringLiteral("my-own"), 4), 2);
    EXPECT_EQ(named.pixmap().deviceIndependentSize(), QSizeF(8, 8));

    // One byte short of 16 * 16 * 4 pixels, or a zero-sized image, falls back to the arrow.
    XCursorImage truncated = image(16);
    truncated.pixels.chop(1);
    EXPECT_EQ(X11CursorMapper::cursor(truncated, 1).shape(), Qt::ArrowCursor);
    EXPECT_EQ(X11CursorMapper::cursor(image(0), 1).shape(), Qt::ArrowCursor);
}

TEST(X11DrawStats, SummaryAveragesPerRound)
{
    // With zero rounds there is nothing to average.
    EXPECT_EQ(X11DrawStats{}.summary(), QStringLiteral("no frames"));
    using std::chrono::milliseconds;
    X11DrawStats stats;
    stats.rounds = 4;
    stats.pixels = 1048576;  // 4 MiB fetched in all: 1 MiB a round
    // The 1 MiB of pixels is a quarter of the window's 4 MiB, which gives the 25%.
    stats.windowPixels = 4 * 1048576;
    // The total is 8 + 4 + 2 + 1 = 15 ms over 4 rounds, or 3.75; wait is 8 / 4 = 2.00.
    stats.waited = milliseconds(8);
    stats.fetch = milliseconds(4);
    stats.blit = milliseconds(2);
    stats.present = milliseconds(1);
    // 6300 µs is printed as 6.3 ms, not averaged.
    stats.worst = std::chrono::microseconds(6300);
    EXPECT_EQ(stats.summary(),
              QStringLiteral("frames=4 avg ms: total=3.75 wait=2.00 fetch=1.00 blit=0.50 present=0.25; "
                             "worst=6.3 ms; fetched 1.0 MB/frame, 25% of the window"));
}
