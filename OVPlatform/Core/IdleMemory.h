#pragma once

#include <cstddef>

// What an idle process can give back without losing anything.
//
// Code and constants a process touches while it starts stay mapped long after:
// most of them (toolkit set-up, font configuration, plugin loading, the first
// layout) never run again, yet they count in the resident set for the life of
// the process. Once start-up is over, their pages can be let go: they stay in
// the page cache, shared with every other process that maps the same libraries,
// and what is used again comes back on its next use as a minor fault, not from
// disk. The resident set then shows what the idle process really uses, and the
// kernel can reclaim the rest under pressure without touching this process.
namespace IdleMemory {

// Drops this process's mappings of the pages of every loaded object's read-only
// segments (code and constants). Writable segments, and any read-only mapping
// that holds private pages (code patched at load time, a debugger's
// breakpoints), are left alone: their contents exist nowhere else. Returns the
// number of bytes released from the page tables (resident or not).
size_t releaseReadOnlySegments();

// Returns the heap's free pages to the system: memory freed after a burst
// (start-up's font configuration, a tab's first layout) otherwise stays
// resident in the allocator's arenas.
void releaseFreeHeap();

// Both, for when the application has gone idle.
void release();

}  // namespace IdleMemory
