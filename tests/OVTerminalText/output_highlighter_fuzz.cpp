// libFuzzer target: the output highlighter against its straightforward version
// (ReferenceOutputHighlighter). Both get the same chunks and must hand back the same
// bytes and end in the same state. In the input, 0xFD ends a chunk (output arrives cut
// anywhere), 0xFE switches decorating off or on, 0xFF flushes what is held (as the
// view does when output pauses); every other byte is output.
#include "OVTerminal/Text/OutputHighlighter.h"
#include "tests/OVTerminalText/ReferenceOutputHighlighter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OutputHighlighter fast;
    ReferenceOutputHighlighter reference;
    QByteArray fromFast, fromReference;
    const auto* bytes = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] < 0xFD)
            continue;
        if (i > start) {
            const QByteArrayView chunk(bytes + start, qsizetype(i - start));
            fromFast += fast.process(chunk);
            fromReference += reference.process(chunk);
        }
        if (i < size && data[i] == 0xFE) {
            fast.setEnabled(!fast.isEnabled());
            reference.setEnabled(!reference.isEnabled());
        } else if (i < size && data[i] == 0xFF) {
            fromFast += fast.flush();
            fromReference += reference.flush();
        }
        start = i + 1;
        if (fromFast != fromReference || fast.hasPendingOutput() != reference.hasPendingOutput())
            std::abort();
    }
    fromFast += fast.flush();
    fromReference += reference.flush();
    if (fromFast != fromReference || fast.foregroundIsDefault() != reference.foregroundIsDefault()
        || fast.backgroundIsDefault() != reference.backgroundIsDefault() || fast.isInverse() != reference.isInverse()
        || fast.isAlternateScreen() != reference.isAlternateScreen() || fast.lineContext() != reference.lineContext())
        std::abort();
    return 0;
}
