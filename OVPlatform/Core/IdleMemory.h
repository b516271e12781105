#pragma once

// What an idle process can give back without losing anything.
namespace IdleMemory {

// Returns the heap's free pages to the system: memory freed after a burst
// (start-up's font configuration, a tab's first layout, a closed tab's
// scrollback) otherwise stays resident in the allocator's arenas.
void releaseFreeHeap();

}  // namespace IdleMemory
