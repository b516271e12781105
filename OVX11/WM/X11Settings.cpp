/*
 * Builds the desktop's XSETTINGS values and resource text from one clamped scale, and serialises
 * the settings into the _XSETTINGS_SETTINGS layout. encoded() writes a header of byte order,
 * serial and count. It follows with one record per setting in map order, padding names and strings
 * to 4-byte boundaries.
 */
#include "OVX11/WM/X11Settings.h"

#include "OVX11/Wire/XWire.h"

#include <algorithm>

int X11Settings::clampedScale(int scale)
{
    return std::clamp(scale, 1, 21845);
}

X11Settings X11Settings::desktop(int scale)
{
    // At scale 2: WindowScalingFactor 2, Xft/DPI 196608 and CursorThemeSize 48; UnscaledDPI does
    // not depend on the scale.
    const int32_t s = clampedScale(scale);
    X11Settings settings;
    settings.values.insert(QStringLiteral("Gdk/WindowScalingFactor"), s);
    settings.values.insert(QStringLiteral("Gdk/UnscaledDPI"), int32_t(98304));
    settings.values.insert(QStringLiteral("Xft/DPI"), int32_t(98304 * s));
    settings.values.insert(QStringLiteral("Xft/Antialias"), int32_t(1));
    settings.values.insert(QStringLiteral("Xft/Hinting"), int32_t(1));
    settings.values.insert(QStringLiteral("Xft/HintStyle"), QStringLiteral("hintslight"));
    settings.values.insert(QStringLiteral("Xft/RGBA"), QStringLiteral("none"));
    settings.values.insert(QStringLiteral("Gtk/CursorThemeSize"), int32_t(24 * s));
    return settings;
}

namespace {

void padTo4(ByteWriter& w)
{
    while (w.bytes.size() % 4 != 0)
        w.u8(0);
}

}  // namespace

QByteArray X11Settings::encoded(uint32_t serial) const
{
    ByteWriter w;
    w.u8(0);  // least significant byte first
    w.zeros(3);
    w.u32(serial);
    w.u32(uint32_t(values.size()));
    // QMap orders QString keys by UTF-16 code unit, which for these ASCII names is
    // byte order.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        // Type code 0 for integers and 1 for strings, matching Value's two alternatives.
        const bool isInt = std::holds_alternative<int32_t>(it.value());
        w.u8(isInt ? 0 : 1);
        w.u8(0);
        // The name length takes 16 bits, and padding follows the name, not the length field.
        w.u16(uint16_t(name.size()));
        w.append(name);
        padTo4(w);
        // Every setting carries the header's serial as its last-change serial.
        w.u32(serial);
        if (isInt) {
            w.u32(uint32_t(std::get<int32_t>(it.value())));
        } else {
            const QByteArray text = std::get<QString>(it.value()).toUtf8();
            w.u32(uint32_t(text.size()));
            w.append(text);
            padTo4(w);
        }
    }
    return w.bytes;
}

// The resource text uses plain dots per inch, 96 per scale step: scale 2 gives Xft.dpi 192 and
// Xcursor.size 48.
QString X11Settings::resources(int scale)
{
    const int s = clampedScale(scale);
    return QStringLiteral("Xft.dpi:\t%1\n"
                          "Xft.antialias:\t1\n"
                          "Xft.hinting:\t1\n"
                          "Xft.hintstyle:\thintslight\n"
                          "Xft.rgba:\tnone\n"
                          "Xcursor.size:\t%2\n"
                          "XTerm*faceName:\tmonospace\n"
                          "XTerm*faceSize:\t10\n")
        .arg(96 * s)
        .arg(24 * s);
}
