#pragma once

// What an idle process can give back without losing anything.
namespace IdleMemory {

// Has every thread allocate from the one main heap. By default the allocator gives
// each new thread that allocates an arena of its own (up to eight per core), and
// what is freed in an arena serves only the threads bound to it: the start-up pool
// task that builds the font list left a third of its arena free and out of use for
// the whole run, and every tab's threads and pool threads added arenas of their own.
// Threads keep their small per-thread caches, so short allocations still take no
// lock. The program calls it first, before it starts any thread.
void useOneArena();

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
