// The surface view's buffer (sizing, copying in, presenting) and what it paints.

#include "OVX11/Host/X11SurfaceInput.h"
#include "OVX11/Host/X11SurfaceView.h"
#include "tests/support/EventLoopWait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <ostream>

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

// The pixels a view hands on for pointer events, as "move 299,10", "press 1 299,10".
class PointerLog final : public X11SurfaceInput {
public:
    QStringList seen;

    void surfacePointerMoved(X11SurfaceView&, QPoint p) override { note(QStringLiteral("move"), p); }
    void surfaceButton(X11SurfaceView&, int button, bool pressed, QPoint p) override
    {
        note(QStringLiteral("%1 %2").arg(pressed ? QStringLiteral("press") : QStringLiteral("release")).arg(button), p);
    }
    void surfaceScrolled(X11SurfaceView&, QPointF, bool, QPoint p) override { note(QStringLiteral("wheel"), p); }
    void surfaceEntered(X11SurfaceView&) override {}
    void surfaceKey(X11SurfaceView&, uint16_t, bool, bool, bool, const QString&, std::optional<bool>) override {}
    void surfaceText(X11SurfaceView&, const QString&) override {}
    bool surfaceShortcut(X11SurfaceView&, uint16_t) override { return false; }
    bool surfaceCanPerform(X11SurfaceView&, X11EditCommand) override { return false; }
    void surfacePerform(X11SurfaceView&, X11EditCommand) override {}
    void surfaceFocused(X11SurfaceView&, bool, uint32_t) override {}

private:
    void note(const QString& what, QPoint p)
    {
        seen.append(QStringLiteral("%1 %2,%3").arg(what).arg(p.x()).arg(p.y()));
    }
};

// A mouse event as Qt hands it to a widget when the device pixel under the
// pointer is `exact` points into the window: its position rounded to whole points.
void sendMouse(X11SurfaceView& view, QEvent::Type type, QPointF exact, Qt::MouseButtons held = Qt::NoButton)
{
    const QPointF rounded = exact.toPoint();
    QMouseEvent event(type, rounded, exact, view.mapToGlobal(exact),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
}

}  // namespace

QT_BEGIN_NAMESPACE
void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << list.join(QStringLiteral(" | ")).toStdString();
}
QT_END_NAMESPACE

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
    ASSERT_TRUE(waitUntil([&] { return view.isVisible(); }));
    view.present();
    ASSERT_TRUE(waitUntil([&] { return paints > 0; }));
    const int before = paints;
    view.present();  // nothing new
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.isDirty());
    blit(view, XRect{1, 1, 2, 2}, pixels(XRect{1, 1, 2, 2}, 0xFF00FF00));
    EXPECT_TRUE(view.isDirty());
    view.present();
    EXPECT_FALSE(view.isDirty());
    EXPECT_TRUE(waitUntil([&] { return paints > before; }));
}

TEST(X11SurfaceView, PointerEventsLandOnTheDevicePixelUnderThemNotOnTheirRoundedPoint)
{
    // Two X pixels a point, so one a device pixel at two device pixels a point.
    // Qt rounds the last device column of a 300-pixel window (149.5 points) to
    // 150, past the view; the window's exact position is kept beside it.
    for (const int width : {300, 301}) {
        X11SurfaceView view(3);
        PointerLog log;
        view.setInput(&log);
        view.setScale(2);
        view.resizeBuffer(width, 200);
        view.resize(view.sizeHint());
        const int last = width - 1;
        sendMouse(view, QEvent::MouseMove, QPointF(149.5, 99.5));
        sendMouse(view, QEvent::MouseButtonPress, QPointF(149.5, 99.5), Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, QPointF(148.5, 0.5));
        // A wheel event has only whole points: where the pointer last moved, when
        // that rounds to it; otherwise its own position.
        QWheelEvent wheel(QPointF(149, 1), view.mapToGlobal(QPointF(149, 1)), {}, QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &wheel);
        QWheelEvent elsewhere(QPointF(20, 30), view.mapToGlobal(QPointF(20, 30)), {}, QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &elsewhere);
        // An event made up without an exact position (scene and position apart)
        // is taken at its position.
        QMouseEvent madeUp(QEvent::MouseMove, QPointF(10, 10), QPointF(90, 90), view.mapToGlobal(QPointF(10, 10)),
                           Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &madeUp);
        // The last half point of an odd window lies past its pixels: on its last one.
        sendMouse(view, QEvent::MouseMove, QPointF(view.width() - 0.5, 0));
        EXPECT_EQ(log.seen, (QStringList{QStringLiteral("move 299,199"), QStringLiteral("press 1 299,199"),
                                         QStringLiteral("release 1 297,1"), QStringLiteral("wheel 297,1"),
                                         QStringLiteral("wheel 40,60"), QStringLiteral("move 20,20"),
                                         QStringLiteral("move %1,0").arg(last)}))
            << "width " << width;
    }
}
