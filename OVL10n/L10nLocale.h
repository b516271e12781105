#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

// Numbers, dates and sizes in the interface language of the moment. The toolkit's
// default locale is fixed at start (it is not safe to swap while other threads
// format text), so shown text never takes its numbers from QLocale(): a view that
// words its texts again after a switch of the language gets them from here.
// Thread-safe.
namespace L10nLocale {

// The locale of the current interface language ("en_US", "ru_RU").
QLocale current();

// A byte count as users read it in file sizes: "1 byte", "220 bytes", "16.8 MB"
// in English; "1 байт", "220 байт", "16,8 МБ" in Russian. The one formatter of
// sizes in the interface.
QString byteSize(uint64_t bytes);

}  // namespace L10nLocale
