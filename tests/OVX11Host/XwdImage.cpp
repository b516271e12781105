#include "tests/OVX11Host/XwdImage.h"

#include <QtEndian>

QImage readXwd(const QByteArray& dump)
{
    // The header is 25 big-endian 32-bit fields, then the window name; colour map
    // entries of 12 bytes follow, then the pixels.
    if (dump.size() < 100)
        return {};
    const auto field = [&dump](int i) { return qFromBigEndian<quint32>(dump.constData() + 4 * i); };
    const quint32 headerSize = field(0);
    const int width = int(field(4));
    const int height = int(field(5));
    const quint32 byteOrder = field(7);
    const quint32 bitsPerPixel = field(11);
    const qsizetype bytesPerLine = field(12);
    const qsizetype colors = field(19);
    const int bytesPerPixel = int(bitsPerPixel / 8);
    if ((bitsPerPixel != 32 && bitsPerPixel != 24) || byteOrder != 0 || width < 1 || height < 1
        || bytesPerLine < qsizetype(width) * bytesPerPixel)
        return {};
    const qsizetype start = qsizetype(headerSize) + colors * 12;
    if (dump.size() < start + bytesPerLine * height)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Blue, green, red (and a pad byte at 32 bits a pixel), least significant first.
        const auto* from = reinterpret_cast<const uchar*>(dump.constData() + start + y * bytesPerLine);
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, from += bytesPerPixel)
            row[x] = 0xFF000000u | quint32(from[2]) << 16 | quint32(from[1]) << 8 | from[0];
    }
    return image;
}
