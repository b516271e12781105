// The surface view's buffer (sizing, copying in, presenting) and what it paints.

#include "OVX11/Host/X11SurfaceView.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// Rows of `rect` filled with one 0xAARRGGBB value.
QByteArray pixels(const XRect& rect, uint32_t value)
{
    QByteArray data(qsizetype(rect.width) * rect.height * 4, '\0');
    auto* p = reinterpret_cast<uint32_t*>(data.data());
    std::fill(p, p + qsizetype(rect.width) * rect.height, value);
    return data;
}

void blit(X11SurfaceView& view, const XRect& rect, const QByteArray& data)
{
    view.blit(rect, reinterpret_cast<const uchar*>(data.constData()), data.size());
}

}  // namespace

TEST(X11SurfaceView, ResizingKeepsTheTopLeftAndFillsTheRest)
{
    for (const bool alpha : {false, true}) {
        X11SurfaceView view(1);
        view.setHasAlpha(alpha);
        view.resizeBuffer(4, 4);
        blit(view, XRect{0, 0, 4, 4}, pixels(XRect{0, 0, 4, 4}, 0xFF102030));
        view.resizeBuffer(0, 8);  // ignored
        view.resizeBuffer(6, 3);
        const QImage image = view.makeImage();
        ASSERT_EQ(image.size(), QSize(6, 3));
        EXPECT_EQ(image.pixel(3, 2), 0xFF102030u);
        EXPECT_EQ(uint32_t(image.pixel(4, 0)), alpha ? 0x00000000u : 0xFFFFFFFFu) << alpha;
    }
}

TEST(X11SurfaceView, BlitClipsToTheBufferReadingRowsAtTheRectangleWidth)
{
    X11SurfaceView view(1);
    view.resizeBuffer(4, 4);
    view.present();
    // 3 x 2 rectangle hanging off the right and bottom edges; each source pixel
    // holds its own column and row so a wrong stride shows.
    const XRect rect{2, 3, 3, 2};
    QByteArray data(3 * 2 * 4, '\0');
    auto* p = reinterpret_cast<uint32_t*>(data.data());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            p[y * 3 + x] = 0x00000000u | uint32_t(x << 8) | uint32_t(y);  // alpha 0: opaque views force it
    blit(view, rect, data);
    EXPECT_TRUE(view.isDirty());
    const QImage image = view.makeImage();
    EXPECT_EQ(image.pixel(2, 3), 0xFF000000u);
    EXPECT_EQ(image.pixel(3, 3), 0xFF000100u);
    EXPECT_EQ(image.pixel(1, 3), 0xFFFFFFFFu);

    // Short data, or a rectangle wholly outside, changes nothing.
    view.present();
    blit(view, XRect{0, 0, 2, 2}, data.left(15));
    blit(view, XRect{10, 10, 3, 2}, data);
    blit(view, XRect{-3, 0, 3, 2}, data);
    EXPECT_FALSE(view.isDirty());
    EXPECT_EQ(view.makeImage(), image);
}

TEST(X11SurfaceView, PaintsTheBufferAtItsScaleAndMapsPointsToPixels)
{
    X11SurfaceView view(7);
    view.setScale(2);
    view.resizeBuffer(40, 20);
    blit(view, XRect{0, 0, 20, 20}, pixels(XRect{0, 0, 20, 20}, 0xFFFF0000));
    blit(view, XRect{20, 0, 20, 20}, pixels(XRect{20, 0, 20, 20}, 0xFF0000FF));
    view.present();
    EXPECT_EQ(view.sizeHint(), QSize(20, 10));
    view.resize(view.sizeHint());
    const QImage shot = view.grab().toImage();
    // grab() renders at the widget's device pixel ratio: points times that.
    const double dpr = shot.devicePixelRatio();
    EXPECT_EQ(QColor(shot.pixel(int(5 * dpr), int(5 * dpr))), QColor(Qt::red));
    EXPECT_EQ(QColor(shot.pixel(int(15 * dpr), int(5 * dpr))), QColor(Qt::blue));

    EXPECT_EQ(view.pixelAt(QPointF(10.7, 3.2)), QPoint(21, 6));
    EXPECT_EQ(view.pixelAt(QPointF(-0.2, 0)), QPoint(-1, 0));
}

TEST(X11SurfaceView, PresentPaintsOnlyAfterSomethingWasCopied)
{
    X11SurfaceView view(1);
    view.resizeBuffer(10, 10);
    view.resize(10, 10);
    view.show();
    int paints = 0;
    QObject::connect(&view, &X11SurfaceView::painted, [&paints] { ++paints; });
    ASSERT_TRUE(waitUntil([&] { return view.isVisible(); }, 5000));
    view.present();
    ASSERT_TRUE(waitUntil([&] { return paints > 0; }, 5000));
    const int before = paints;
    view.present();  // nothing new
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.isDirty());
    blit(view, XRect{1, 1, 2, 2}, pixels(XRect{1, 1, 2, 2}, 0xFF00FF00));
    EXPECT_TRUE(view.isDirty());
    view.present();
    EXPECT_FALSE(view.isDirty());
    EXPECT_TRUE(waitUntil([&] { return paints > before; }, 5000));
}
