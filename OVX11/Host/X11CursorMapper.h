#pragma once

// The X pointer's cursor as a Qt cursor: a cursor the X side names after a
// well-known shape becomes the desktop's own cursor of that shape; any other
// becomes a bitmap cursor of its image.

#include "OVX11/Wire/XTypes.h"

#include <QCursor>

#include <optional>

namespace X11CursorMapper {

// The desktop cursor shape for an X cursor name, if it has one.
std::optional<Qt::CursorShape> namedShape(const QString& name);

// Named cursors map to their shape. Otherwise the image at `scale` X pixels per
// point: images larger than 24 pixels or named ones are drawn at the display's
// scale, small unnamed ones at one image pixel per point. The arrow when there
// are no pixels or too few bytes for the size.
QCursor cursor(const XCursorImage& image, double scale);

}  // namespace X11CursorMapper
