#pragma once

#include <QString>

#include <cstdint>

// The short texts of the status bar, in the interface language of the moment.
namespace StatFormat {

// A byte count as a figure of three digits in decimal units: "999 B", "1.00 kB",
// "19.5 kB", "18.4 EB" ("19,5 кБ"). Written by L10nLocale::byteSize, as every
// size in the interface is.
QString bytes(uint64_t count);
// Bits per second: "8 kb/s", "1.0 Mb/s", "100 Mb/s", "1.00 Gb/s" ("1,0 Мбит/с").
QString rate(double perSecond);
QString uptime(double seconds);    // "59 s", "59 min", "1 h 1 min", "1 d 1 h" (localized)
QString percent(double fraction);  // 0.5 -> "50%"

// A finite number with a fixed count of decimals, C notation ("%.Nf").
QString fixed(double value, int decimals);

}  // namespace StatFormat
