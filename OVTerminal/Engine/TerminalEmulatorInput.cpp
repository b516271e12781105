/*
 * Turns keys, characters, mouse moves and buttons, focus changes and paste bounds into bytes and
 * hands them to the client through send(). Key, mouse and focus encodings follow the engine's
 * current input modes. Paste markers go out only when bracketed paste is on, so the caller sends
 * the pasted text between startPaste and endPaste.
 */
#include "OVTerminal/Engine/TerminalEmulator.h"

#include <algorithm>

// Keys, the mouse, focus and pastes, encoded under the modes the program asked for.

void TerminalEmulator::send(const std::string& bytes)
{
    // An empty encoding or a missing client sends nothing.
    if (m_client && !bytes.empty())
        m_client->emulatorOutput(bytes.data(), bytes.size());
}

void TerminalEmulator::sendKey(VTKey key, uint8_t modifiers)
{
    std::string out;
    vtEncodeKey(key, modifiers, m_engine->inputModes(), out);
    send(out);
}

void TerminalEmulator::sendCharacter(char32_t c, uint8_t modifiers)
{
    std::string out;
    vtEncodeCharacter(c, modifiers, out);
    send(out);
}

void TerminalEmulator::sendMouseMove(int row, int column, uint8_t modifiers)
{
    std::string out;
    // Positions are clamped to the grid first: on a 24-row screen, row -3 becomes 0 and row 30
    // becomes 23.
    m_mouse.move(std::clamp(row, 0, m_rows - 1), std::clamp(column, 0, m_columns - 1), modifiers,
                 m_engine->inputModes(), out);
    send(out);
}

void TerminalEmulator::sendMouseButton(int button, bool pressed, uint8_t modifiers)
{
    std::string out;
    m_mouse.button(button, pressed, modifiers, m_engine->inputModes(), out);
    send(out);
}

void TerminalEmulator::sendFocus(bool in)
{
    std::string out;
    vtEncodeFocus(in, m_engine->inputModes(), out);
    send(out);
}

void TerminalEmulator::startPaste()
{
    if (bracketedPaste())
        send("\x1b[200~");
}

void TerminalEmulator::endPaste()
{
    if (bracketedPaste())
        send("\x1b[201~");
}
