#pragma once

#include <QString>

#include <cstdint>

// The short texts of the status bar. Numbers are written with a decimal point
// whatever the user's locale: these texts are part of the fixed status format.
namespace StatFormat {

QString bytes(uint64_t count);     // "999 B", "0.98 KB", "1.50 KB", "19.5 KB", "16384 PB"
QString rate(double perSecond);    // bits per second: "8 kb/s", "1.0 Mb/s", "100 Mb/s", "1.00 Gb/s"
QString uptime(double seconds);    // "59 s", "59 min", "1 h 1 min", "1 d 1 h" (localized)
QString percent(double fraction);  // 0.5 -> "50%"

// A finite number with a fixed count of decimals, C notation ("%.Nf").
QString fixed(double value, int decimals);

}  // namespace StatFormat
