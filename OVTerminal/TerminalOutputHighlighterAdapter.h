#pragma once

#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/OutputHighlighter.h"

// Puts the output highlighter between a tab's child and its terminal view. The
// highlighter itself knows nothing of views; this is the seam the view filters
// every output chunk through.
class TerminalOutputHighlighterAdapter final : public TerminalOutputFilter {
public:
    QByteArray process(const QByteArray& chunk) override { return m_highlighter.process(chunk); }
    QByteArray flush() override { return m_highlighter.flush(); }
    bool hasPendingOutput() const override { return m_highlighter.hasPendingOutput(); }

    OutputHighlighter& highlighter() { return m_highlighter; }
    const OutputHighlighter& highlighter() const { return m_highlighter; }

private:
    OutputHighlighter m_highlighter;
};
