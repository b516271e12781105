#include "OVUI/Support/MaskTint.h"

#include <QPainter>

namespace MaskTint {

QImage tinted(const QImage& mask, const QColor& colour)
{
    if (mask.isNull())
        return mask;
    QImage image = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // image.rect() is in device pixels: at a ratio above 1 it covers more than the
    // image, never less.
    painter.fillRect(image.rect(), colour);
    painter.end();
    return image;
}

QPixmap tinted(const QPixmap& mask, const QColor& colour)
{
    if (mask.isNull())
        return mask;
    return QPixmap::fromImage(tinted(mask.toImage(), colour));
}

}  // namespace MaskTint
