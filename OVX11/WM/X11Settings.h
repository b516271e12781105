#pragma once

// What X programs read at start-up to render at the X screen's density: the
// XSETTINGS settings (GTK and similar toolkits) and the X resource database text
// (Xlib programs, through the root's RESOURCE_MANAGER).

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <variant>

struct X11Settings {
    using Value = std::variant<int32_t, QString>;  // XSETTINGS type codes 0 and 1

    // Ordered by name: the encoding lists settings in ascending name order.
    QMap<QString, Value> values;

    bool operator==(const X11Settings&) const = default;

    // The eight settings of a desktop. The scale is clamped to 1...21845, the range
    // in which 98304 times it fits a signed 32-bit value.
    static X11Settings desktop(int scale);
    // The bytes of the _XSETTINGS_SETTINGS property (little-endian).
    QByteArray encoded(uint32_t serial) const;
    // The resource database text; the scale is clamped like desktop()'s.
    static QString resources(int scale);

    static int clampedScale(int scale);
};
