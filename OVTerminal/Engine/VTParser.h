#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The numeric parameters of a control sequence. Every count a program sends is bounded
// here: at most MaxCount parameters are kept (more are read and dropped) and a value
// saturates at MaxValue, so no sequence can make the state allocate or loop by its size.
struct VTParams {
    static constexpr int MaxCount = 16;
    static constexpr int32_t MaxValue = 65535;
    static constexpr int32_t Omitted = -1;

    int count = 0;
    int32_t values[MaxCount];
    // The parameter at i is followed by a ':' sub-parameter (38:2:r:g:b) rather than ';'.
    bool continues[MaxCount];

    int32_t value(int i, int32_t fallback) const { return i < count && values[i] != Omitted ? values[i] : fallback; }
    // Counts and positions: an omitted or zero parameter means one.
    int32_t count1(int i) const
    {
        const int32_t v = value(i, 1);
        return v ? v : 1;
    }
};

// What the parser recognised, in order. The parser owns no terminal state: it only
// splits the bytes into text, controls and sequences.
class VTParserHandler {
public:
    virtual ~VTParserHandler() = default;
    // A run of printable ASCII (0x20-0x7E): the bulk of any output, handed over whole.
    virtual void printAscii(const char* text, size_t length) = 0;
    // Decoded characters beyond ASCII (malformed UTF-8 arrives as U+FFFD).
    virtual void print(const char32_t* chars, size_t count) = 0;
    // A C0 control (other than ESC, CAN and SUB, which the parser uses itself).
    virtual void execute(uint8_t control) = 0;
    virtual void escDispatch(const char* intermediates, int intermediateCount, char final) = 0;
    virtual void csiDispatch(char leader, const VTParams& params, const char* intermediates, int intermediateCount,
                             char final) = 0;
    // ESC [ n m: one plain parameter of at most three digits, or none (n is then 0).
    // It does what csiDispatch() does with that one parameter and final 'm'; the
    // colour changes around the words of coloured output come this shorter way.
    virtual void sgrDispatch(int value) = 0;
    // A complete operating system command, its terminator removed.
    virtual void oscDispatch(const char* data, size_t length) = 0;
    // A complete device control string with the header that introduced it.
    virtual void dcsDispatch(char leader, const VTParams& params, const char* intermediates, int intermediateCount,
                             char final, const char* data, size_t length) = 0;
};

// The DEC state machine for output (ground, escape, CSI, DCS, OSC and the ignored
// strings) over UTF-8. State carries over between write() calls, so output may be cut
// anywhere: inside a UTF-8 sequence, a parameter or a string.
class VTParser {
public:
    // A string longer than this is a flood, not a command: it is dropped whole.
    static constexpr size_t MaxString = 1024 * 1024;
    static constexpr int MaxIntermediates = 2;

    explicit VTParser(VTParserHandler& handler) : m_handler(handler) {}

    void write(const char* bytes, size_t length);
    // Back to the ground state (a full reset); a string being read is forgotten.
    void reset();
    // Whether the output so far ended outside every escape sequence, string and
    // UTF-8 sequence.
    bool atGround() const { return m_state == State::Ground && m_utf8Need == 0; }

private:
    enum class State : uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        OscString,
        IgnoredString,
    };

    size_t ground(const uint8_t* p, size_t i, size_t n);
    size_t decodeUtf8(const uint8_t* p, size_t i, size_t n);
    static size_t wholeCsi(const uint8_t* p, size_t i, size_t n);
    void wholeCsiParams(const uint8_t* p, size_t n);
    void enterEscape();
    void clearSequence();
    void openParam();
    void param(uint8_t c);
    void collect(uint8_t c);
    void takeFinal(uint8_t c, bool dcs);
    void endString(bool dispatch);
    void stringBytes(const uint8_t* bytes, size_t count);

    VTParserHandler& m_handler;
    State m_state = State::Ground;
    // Inside a string, ESC was the last byte: the next one tells whether it is ST.
    bool m_stringEscape = false;

    // A UTF-8 sequence cut by the end of a write.
    char32_t m_utf8 = 0;
    uint8_t m_utf8Need = 0;
    char32_t m_utf8Min = 0;

    VTParams m_params;
    bool m_paramStarted = false;
    bool m_paramOpen = false;  // the current parameter has a slot (not past MaxCount)
    char m_leader = 0;
    char m_intermediates[MaxIntermediates] = {};
    int m_intermediateCount = 0;
    bool m_intermediatesOverflow = false;

    // The DCS header, kept until its string ends.
    char m_dcsFinal = 0;
    std::string m_string;
    bool m_stringTooLong = false;
};
