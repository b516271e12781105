#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>

// Stands between the program's output and libvterm's parser, whose fixed-size state
// (16 CSI parameters, a signed accumulator per parameter, whole strings copied onto
// the stack) a hostile stream could otherwise overrun. It follows the parser's states
// across chunk boundaries and
//  - drops CSI parameters beyond the 16th, and digits that would take a parameter
//    past MaxParameter;
//  - hands a string command (OSC, DCS) over only once it is complete, and discards
//    one longer than MaxString whole;
//  - holds back a UTF-8 sequence cut at the end of a chunk until its rest arrives;
//  - answers the screen alignment test (ESC # 8) itself, and private mode 47 as the
//    alternate-screen mode 1047 libvterm knows;
//  - repeats the last character (CSI b) itself: libvterm hangs when there is none.
// Well-formed output reaches the parser byte for byte, in as few calls as the chunks.
class TerminalInputGuard {
public:
    static constexpr int MaxParameters = 16;
    static constexpr uint32_t MaxParameter = 65535;
    static constexpr size_t MaxString = 1024 * 1024;

    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void parse(const char* bytes, size_t length) = 0;
        // ESC # 8: fill the screen with 'E'. Consecutive ones arrive as one.
        virtual void screenAlignment() = 0;
        // CSI 3 J, after libvterm has seen it: forget the scrollback.
        virtual void clearScrollback() = 0;
    };

    void feed(const char* bytes, size_t length, Sink& sink);

    // Whether one of G0...G3 holds the DEC special graphics set now.
    bool decGraphicsDesignated() const { return m_decGraphics != 0; }
    // Bytes held back for the next chunk (an unfinished string or UTF-8 sequence).
    size_t heldBytes() const { return size_t(m_held.size()); }
    // Whether the stream stands outside every escape sequence and string.
    bool atGround() const { return m_state == State::Ground && m_held.isEmpty(); }

private:
    enum class State : uint8_t { Ground, Escape, Csi, String, StringEscape, DiscardString, DiscardStringEscape };

    void startCsi();
    void noteLastGraphic(const char* bytes, size_t from, size_t to);

    State m_state = State::Ground;
    QByteArray m_held;

    // The escape sequence being read: its first intermediate byte and how many.
    char m_escIntermediate = 0;
    int m_escIntermediates = 0;

    // The CSI being read.
    bool m_csiLeaderPhase = false;
    bool m_csiPrivate = false;
    int m_csiSeparators = 0;
    bool m_csiDropping = false;
    uint32_t m_argValue = 0;
    int m_argDigits = 0;
    // A private mode number is held until it ends, so 47 can become 1047.
    bool m_privateArgHeld = false;

    // The last character of text, for the repeat sequence (CSI b).
    std::array<char, 4> m_lastGraphic{};
    uint8_t m_lastGraphicSize = 0;

    bool m_justAligned = false;
    uint8_t m_decGraphics = 0;  // one bit per G set
};
