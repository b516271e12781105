// libFuzzer target: the emulator under random output and random resizes. A byte 0xFE
// followed by two bytes resizes the terminal; 0xFD ends a chunk (output arrives cut
// anywhere). Every row must keep the screen's width, wide characters their two halves,
// the cursor must stay on the screen, and the hyperlink targets' count must add up.
#include "OVTerminal/Engine/TerminalEmulator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct NullClient : TerminalEmulatorClient {
    void emulatorOutput(const char*, size_t) override {}
};

void check(const TerminalEmulator& emu)
{
    for (int i = 0; i < emu.lineCount(); ++i) {
        const auto& cells = emu.line(i).cells;
        if (int(cells.size()) != emu.columns())
            std::abort();
        // A wide character's halves come together or not at all.
        for (size_t c = 0; c < cells.size(); ++c)
            if ((cells[c].width == 2 && (c + 1 == cells.size() || cells[c + 1].width != 0))
                || (cells[c].width == 0 && (c == 0 || cells[c - 1].width != 2)))
                std::abort();
    }
    if (emu.cursorRow() < 0 || emu.cursorRow() >= emu.rows() || emu.cursorColumn() < 0
        || emu.cursorColumn() >= emu.columns())
        std::abort();
    // Every link a cell carries is counted for its row, and the table keeps no other.
    if (!emu.linksAccounted())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NullClient client;
    TerminalEmulator emu(8, 20, &client);
    emu.setScrollbackLimit(50);
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0xFE && data[i] != 0xFD)
            continue;
        emu.write(reinterpret_cast<const char*>(data + start), i - start);
        if (data[i] == 0xFE && i + 2 < size) {
            emu.resize(1 + data[i + 1] % 50, 1 + data[i + 2] % 130);
            i += 2;
        }
        start = i + 1;
        check(emu);
    }
    if (start < size)
        emu.write(reinterpret_cast<const char*>(data + start), size - start);
    check(emu);
    return 0;
}
