#pragma once

// A window icon chosen from _NET_WM_ICON: a list of 32-bit items holding one or
// more images, each a width, a height and width x height ARGB pixels (not
// premultiplied). The value comes from an X client and is treated as hostile.

#include <QImage>
#include <QList>

#include <cstdint>
#include <optional>

struct X11Icon {
    static constexpr int maxSide = 1024;

    int width = 0;
    int height = 0;
    QList<uint32_t> pixels;  // row by row from the top left, alpha in bits 24...31

    bool operator==(const X11Icon&) const = default;

    // The largest well-formed image (the first of equal areas). An entry whose size
    // lies outside 1...1024 or whose pixels run past the list ends the scan, so it
    // hides every entry after it but none before.
    static std::optional<X11Icon> best(const QList<uint32_t>& items);

    // Premultiplied ARGB32, whose memory order on this little-endian platform is
    // blue, green, red, alpha. A null image when it cannot be made.
    QImage makeImage() const;
};
