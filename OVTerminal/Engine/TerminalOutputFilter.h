#pragma once

#include <QByteArray>

class TerminalEmulator;

// A filter every output byte of the child passes through before the terminal parses it
// (the output highlighter). It may hold back the tail of a chunk; the terminal flushes
// a held tail 15 ms after the last chunk and when the child ends.
//
// process(), flush(), hasPendingOutput() and resume() are called on the thread that
// parses the terminal's output, one call at a time; isActive() from any thread.
class TerminalOutputFilter {
public:
    virtual ~TerminalOutputFilter() = default;
    virtual QByteArray process(const QByteArray& chunk) = 0;
    virtual QByteArray flush() = 0;
    virtual bool hasPendingOutput() const = 0;

    // A filter that would change nothing is not called at all: output goes straight to
    // the terminal, not a byte of it scanned.
    virtual bool isActive() const { return true; }
    // The filter becomes active again after output went past it: it takes up the state
    // that output left from the terminal, which parsed every byte of it. Returns false
    // when it cannot yet (the terminal is inside a sequence); it is asked again with
    // the next chunk, which goes past it meanwhile.
    virtual bool resume(const TerminalEmulator& /*terminal*/) { return true; }
};
