#pragma once

#include "OVTerminal/Engine/TerminalOutputFilter.h"
#include "OVTerminal/Text/OutputHighlighter.h"

#include <atomic>

// Puts the output highlighter between a tab's child and its terminal. The highlighter
// itself knows nothing of terminals; this is the seam every output chunk passes.
//
// The switch is written on the GUI thread while the highlighter works on the
// terminal's output thread. Switched off, the highlighter is left out altogether
// (output costs nothing more than without it); switched on again, it takes up the
// colour, screen and line state from the terminal, which parsed everything meanwhile.
class TerminalOutputHighlighterAdapter final : public TerminalOutputFilter {
public:
    QByteArray process(const QByteArray& chunk) override { return m_highlighter.process(chunk); }
    QByteArray flush() override { return m_highlighter.flush(); }
    bool hasPendingOutput() const override { return m_highlighter.hasPendingOutput(); }
    bool isActive() const override { return m_enabled.load(std::memory_order_relaxed); }
    bool resume(const TerminalEmulator& terminal) override;

    // Any thread.
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

    // The highlighter itself: only on the thread that filters the output, or while no
    // output flows.
    OutputHighlighter& highlighter() { return m_highlighter; }

private:
    OutputHighlighter m_highlighter;
    std::atomic<bool> m_enabled{true};
};
