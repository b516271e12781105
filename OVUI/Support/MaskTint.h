#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>

// A symbol drawn in one colour: its own shape (the alpha of its pixels) filled with
// the colour, the rest left transparent. Size and device pixel ratio stay.
namespace MaskTint {

QImage tinted(const QImage& mask, const QColor& colour);
QPixmap tinted(const QPixmap& mask, const QColor& colour);

}  // namespace MaskTint
