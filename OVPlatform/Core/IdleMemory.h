#pragma once

// What an idle process can give back without losing anything.
namespace IdleMemory {

// Returns the heap's free pages to the system: memory freed after a burst
// (start-up's font configuration, a tab's first layout, a closed tab's
// scrollback) otherwise stays resident in the allocator's arenas.
void releaseFreeHeap();

// The same on the worker pool, for a thread that must not wait for it: after a
// burst of hundreds of megabytes the allocator takes well over a frame to hand
// its pages back. A request made while another still waits for its turn is
// folded into that one; once the pool has ended nothing more is released.
void releaseFreeHeapInBackground();
// How many background releases have finished in this process: for tests and
// diagnostics.
int backgroundReleases();

}  // namespace IdleMemory
