#pragma once

#include <QtGlobal>

#include <functional>

// A receiver that reads a child's terminal itself, on a thread of its own, and works on
// the output where it reads it: no thread between the terminal and the receiver, and no
// hand-over per read. While the receiver is busy it does not read, so a child that writes
// faster than the receiver works blocks in its writes, as on any terminal.
//
// PtyProcess calls these on its own thread, one run at a time.
class PtyOutputReceiver {
public:
    virtual ~PtyOutputReceiver() = default;

    // The terminal of a child that just started: non-blocking, open until
    // detachTerminal() returns. The receiver reads it until it hangs up (no process has it
    // open any more), then calls `hungUp` once, on its own thread, after everything it read
    // is dealt with; `hungUp` must only post work to the owner's thread.
    virtual void attachTerminal(int fd, std::function<void()> hungUp) = 0;
    // Stops reading; returns once the receiver no longer touches the descriptor and has
    // dealt with everything it read. `hungUp` is not called after this.
    virtual void detachTerminal() = 0;
    // Output the owner read itself after detachTerminal() (what a child left in the
    // terminal when a background process kept it open): after everything read before.
    virtual void receiveOutput(const char* bytes, qsizetype length) = 0;
};
