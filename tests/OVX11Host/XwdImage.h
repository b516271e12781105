#pragma once

// Reads the window dumps of `xwd` (24-bit TrueColor at 24 or 32 bits a pixel, as
// Xvfb gives), so tests compare pixels with what a real X client reads.

#include <QByteArray>
#include <QImage>

// RGB32, or a null image when the dump is not of that kind.
QImage readXwd(const QByteArray& dump);
