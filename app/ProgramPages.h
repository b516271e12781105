#pragma once

// The pages of this program's own code and constant data that the process has
// mapped.
namespace ProgramPages {

// Unmaps them from the process, keeping them in the system's file cache: start-up
// runs code (the widgets' set-up, the model, static tables) that an idle window
// never runs again, and the kernel maps a window of neighbouring pages with every
// page that is run, so most of the program stays resident after its window shows.
// What runs again comes back from the cache on its first use, at the cost of a
// minor fault. Only segments the process never writes are touched: the loader's
// relocations live in writable ones, which stay as they are. Nothing is done
// under a debugger, whose breakpoints are private copies of code pages. Any thread.
void releaseMapped();

}  // namespace ProgramPages
