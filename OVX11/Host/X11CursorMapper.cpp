/*
 * Turns an X cursor into a QCursor. namedShape looks the cursor's name up in a table that is built
 * once on first use. cursor() takes that shape when there is one; otherwise it copies the image's
 * four-byte pixels row by row into a QImage and makes a pixmap cursor whose device pixel ratio and
 * hotspot follow the scale. Bad sizes or too few bytes give the arrow.
 */
#include "OVX11/Host/X11CursorMapper.h"

#include <QHash>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cstring>

namespace X11CursorMapper {

std::optional<Qt::CursorShape> namedShape(const QString& name)
{
    // "context-menu" has no shape of its own in Qt; it keeps its image.
    static const QHash<QString, Qt::CursorShape> named = [] {
        QHash<QString, Qt::CursorShape> table;
        const auto add = [&table](Qt::CursorShape shape, std::initializer_list<const char*> names) {
            for (const char* n : names)
                table.insert(QString::fromLatin1(n), shape);
        };
        // QHash::insert replaces, so a name listed under two shapes would keep the later one.
        add(Qt::ArrowCursor, {"left_ptr", "default", "arrow", "top_left_arrow"});
        add(Qt::IBeamCursor, {"xterm", "text", "ibeam"});
        add(Qt::PointingHandCursor, {"hand1", "hand2", "pointer", "pointing_hand"});
        add(Qt::CrossCursor, {"crosshair", "cross", "tcross"});
        add(Qt::OpenHandCursor, {"grab", "openhand", "fleur"});
        add(Qt::ClosedHandCursor, {"grabbing", "closedhand"});
        add(Qt::SizeHorCursor, {"sb_h_double_arrow", "ew-resize", "col-resize", "h_double_arrow", "left_side",
                                "right_side", "e-resize", "w-resize"});
        add(Qt::SizeVerCursor, {"sb_v_double_arrow", "ns-resize", "row-resize", "v_double_arrow", "top_side",
                                "bottom_side", "n-resize", "s-resize"});
        add(Qt::ForbiddenCursor, {"not-allowed", "crossed_circle", "no-drop"});
        add(Qt::DragCopyCursor, {"copy"});
        add(Qt::DragLinkCursor, {"alias"});
        return table;
    }();
    const auto it = named.constFind(name);
    if (it == named.constEnd())
        return std::nullopt;
    return *it;
}

QCursor cursor(const XCursorImage& image, double scale)
{
    if (const auto shape = namedShape(image.name))
        return QCursor(*shape);
    // Cursor images come from X clients: bounded, and never trusted to hold the
    // bytes their size claims.
    constexpr int maxSide = 1024;
    // Rows are read packed at width * 4 bytes with no padding between them.
    if (image.width < 1 || image.height < 1 || image.width > maxSide || image.height > maxSide
        || image.pixels.size() < qsizetype(image.width) * image.height * 4)
        return QCursor(Qt::ArrowCursor);
    // The bytes go in unchanged, so they are taken as premultiplied ARGB.
    QImage pixels(image.width, image.height, QImage::Format_ARGB32_Premultiplied);
    if (pixels.isNull())
        return QCursor(Qt::ArrowCursor);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(pixels.scanLine(y), image.pixels.constData() + qsizetype(y) * image.width * 4,
                    size_t(image.width) * 4);
    // A scale of zero or below counts as 1.
    const double s = scale > 0 ? scale : 1;
    // A 48-pixel unnamed image at scale 2 gets ratio 2 and shows 24 points wide; a 16-pixel
    // unnamed one keeps ratio 1 and stays 16 points.
    const double divisor = (std::max(image.width, image.height) > 24 || !image.name.isEmpty()) ? s : 1;
    QPixmap pixmap = QPixmap::fromImage(pixels);
    pixmap.setDevicePixelRatio(divisor);
    // The hotspot is cut toward zero: at ratio 2, hotX 5 becomes 2.
    return QCursor(pixmap, int(image.hotX / divisor), int(image.hotY / divisor));
}

}  // namespace X11CursorMapper
