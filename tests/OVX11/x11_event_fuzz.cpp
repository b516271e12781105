// Feeds arbitrary bytes, cut into 32-byte event packets, to the event decoder and
// through the event stream, and checks what the manager relies on: every event
// says whether a client sent it, and once the stream is drained no change of the
// focus and no window's end is left counted. With -DORV_FUZZ=ON and clang it is
// a libFuzzer target; the X11 wire tests also drive it with pseudo-random inputs.
#include "OVX11/Wire/XEvent.h"
#include "OVX11/Wire/XEventStream.h"
#include "OVX11/Wire/XWire.h"

#include <QByteArray>
#include <QSet>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // The first three bytes are the extensions' first event codes.
    const XEventBases bases{data[0], data[1], data[2]};
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));
    XEventStream stream;
    stream.setBases(bases);
    QSet<uint32_t> windows;
    for (qsizetype at = 0; at < input.size(); at += 32) {
        const QByteArray packet = input.mid(at, 32);
        const XEvent event = decodeXEvent(packet, bases);
        if (isSynthetic(event) != ((uint8_t(packet[0]) & 0x80) != 0))
            std::abort();
        windows.insert(XBytes::u32(packet, 8));
        stream.push(QByteArray(packet).leftJustified(32, '\0'));
        // Take some while others come, as the manager does.
        if (XBytes::u8(packet, 1) & 1)
            stream.waitNext(std::chrono::milliseconds(0));
    }
    while (stream.waitNext(std::chrono::milliseconds(0))) {}
    if (stream.isFocusChangeQueued() || stream.queuedCount() != 0)
        std::abort();
    for (uint32_t window : std::as_const(windows))
        if (stream.isDestroyQueued(window))
            std::abort();
    return 0;
}
