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

// How a byte count is written. Both take decimal units (1 kB = 1000 bytes), so
// every size in the interface is of one kind.
enum class SizeForm {
    // In lists and messages: "1 byte", "220 bytes", "16.8 MB" in English;
    // "1 байт", "220 байт", "16,8 МБ" in Russian.
    full,
    // A figure of three digits where room is short (the server status bar):
    // "999 B", "1.00 kB", "19.5 kB", "100 MB"; "1,00 кБ", "19,5 кБ" in Russian.
    figure,
};

// A byte count in the interface language of the moment. The one formatter of
// sizes in the interface.
QString byteSize(uint64_t bytes, SizeForm form = SizeForm::full);

}  // namespace L10nLocale
