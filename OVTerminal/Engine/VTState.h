#pragma once

#include "OVTerminal/Engine/TerminalCell.h"
#include "OVTerminal/Engine/VTParser.h"
#include "OVTerminal/Engine/VTScreen.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The modes that decide how keys, the mouse, focus and pastes are sent to the program.
struct VTInputModes {
    enum class MouseEncoding : uint8_t { X10, Utf8, Sgr, Urxvt };

    bool applicationCursorKeys = false;
    bool applicationKeypad = false;
    bool newLineMode = false;  // Enter sends CR LF
    bool focusReports = false;
    bool bracketedPaste = false;
    VTScreen::MouseMode mouse = VTScreen::MouseMode::None;
    MouseEncoding mouseEncoding = MouseEncoding::X10;
};

// The terminal's state machine: cursor, pen, modes, scrolling region, tab stops,
// character sets, the saved cursor and the switch to the alternate screen. It reads
// the parser's events and tells a VTScreen what to do to the cells; the grid itself
// lives there. Printable ASCII reaches the screen as runs, one call per run and row.
class VTState final : private VTParserHandler {
public:
    // What one hyperlink's address and id may hold, in bytes, as in other terminals;
    // a longer one leaves its text without a link.
    static constexpr size_t MaxLinkAddressBytes = 4096;
    static constexpr size_t MaxLinkIdBytes = 256;

    VTState(int rows, int columns, VTScreen& screen);
    VTState(const VTState&) = delete;
    VTState& operator=(const VTState&) = delete;

    // Parses output; the screen's cursor is brought up to date at the end.
    void write(const char* bytes, size_t length);
    void resize(int rows, int columns);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    int cursorRow() const { return m_row; }
    int cursorColumn() const { return m_column; }
    const VTInputModes& inputModes() const { return m_input; }
    bool atGround() const { return m_parser.atGround(); }

private:
    struct Charsets {
        char g[4] = {'B', 'B', 'B', 'B'};  // '0': DEC special graphics, 'A': UK, 'B': ASCII
        uint8_t gl = 0;                    // the set shifted in (SI: G0, SO: G1, LS2, LS3)
        uint8_t single = 0;                // G2 or G3 for the next character only (SS2, SS3)
    };
    struct SavedCursor {
        int row = 0;
        int column = 0;
        TerminalPen pen;
        Charsets charsets;
        // Whether the position was taken relative to the scrolling region: it comes
        // back with the cursor, as in xterm.
        bool originMode = false;
        // The cursor waited at the margin for the next character to wrap.
        bool pendingWrap = false;
    };

    // VTParserHandler
    void printAscii(const char* text, size_t length) override;
    void print(const char32_t* chars, size_t count) override;
    void execute(uint8_t control) override;
    void escDispatch(const char* intermediates, int intermediateCount, char final) override;
    void csiDispatch(char leader, const VTParams& params, const char* intermediates, int intermediateCount,
                     char final) override;
    void sgrDispatch(int value) override;
    void oscDispatch(const char* data, size_t length) override;
    void dcsDispatch(char leader, const VTParams& params, const char* intermediates, int intermediateCount, char final,
                     const char* data, size_t length) override;

    // The control sequences by kind: the plain ones through a table by final byte,
    // those with the '?' leader, and those with one intermediate byte.
    using CsiAction = void (*)(VTState& state, const VTParams& params);
    static CsiAction csiAction(char final);
    void privateCsi(const VTParams& params, char final);
    void csiWithIntermediate(char leader, const VTParams& params, char intermediate, char final);
    void repeatLastCharacter(int count);
    void clearTabStops(int mode);

    // The two uncommon cases of printAscii(): a character set or insert mode in force,
    // and a run that reaches the margin or starts past it.
    [[gnu::noinline]] void printEach(const char* text, size_t length);
    [[gnu::noinline]] void printAsciiToMargin(const char* text, size_t length);
    void printOne(char32_t c);
    void wrapToNextLine();
    void lineFeed();
    void reverseIndex();
    void carriageReturn();
    void tab(int count);
    void backTab(int count);
    void moveTo(int row, int column);
    void moveToOrigin(int row, int column);
    // The row `count` rows up or down, stopping at the scroll region's margin when
    // the cursor is inside it, else at the screen's edge.
    int rowUp(int count) const;
    int rowDown(int count) const;
    void scrollUp(int count);
    void scrollDown(int count);
    void eraseInDisplay(int mode);
    void eraseInLine(int mode);
    void insertCharacters(int count);
    void deleteCharacters(int count);
    void insertLines(int count);
    void deleteLines(int count);
    void selectGraphicRendition(const VTParams& params);
    // Inlined into both callers: a colour change between two words is little more than this.
    [[gnu::always_inline]] inline void setRendition(int value);
    void setFlag(uint16_t flag, bool on) { m_pen.attrs = uint16_t(on ? m_pen.attrs | flag : m_pen.attrs & ~flag); }
    bool extendedColor(const VTParams& params, int& i, uint32_t& color);
    void setMode(const VTParams& params, bool on);
    void setPrivateMode(const VTParams& params, bool on);
    int privateModeState(int mode) const;
    void setAlternateScreen(bool on, bool saveCursor, bool clear);
    // The current screen's saved cursor.
    SavedCursor& savedCursor() { return m_saved[m_altScreen ? 1 : 0]; }
    void saveCursor();
    void restoreCursor();
    void setScrollRegion(int top, int bottom);
    void softReset();
    void fullReset();
    void deviceStatus(char leader, int report);
    void statusString(const char* data, size_t length);
    void replyText(const char* text);
    static void appendNumber(std::string& s, int value);
    void penChanged() { m_screen.setPen(m_pen); }
    char32_t mapCharset(char32_t c);
    bool insideRegion() const { return m_row >= m_top && m_row <= m_bottom; }

    VTScreen& m_screen;
    VTParser m_parser;
    int m_rows;
    int m_columns;

    int m_row = 0;
    int m_column = 0;
    // The last column was just written: the next character goes to the next line
    // if autowrap is on when it comes, over the last column if not. Set either way, so
    // that autowrap switched on before the next character still wraps it.
    bool m_pendingWrap = false;
    int m_top = 0;
    int m_bottom = 0;  // inclusive

    TerminalPen m_pen;
    Charsets m_charsets;
    bool m_autoWrap = true;
    bool m_originMode = false;
    bool m_insertMode = false;
    bool m_cursorVisible = true;
    bool m_cursorBlink = true;
    VTScreen::CursorShape m_cursorShape = VTScreen::CursorShape::Block;
    bool m_reverseVideo = false;
    bool m_altScreen = false;
    VTInputModes m_input;
    // One for each screen, main and alternate, as xterm keeps them: a full-screen
    // program that saves its cursor never moves the shell's, which leaving the
    // alternate screen (1049) restores from the main screen's.
    SavedCursor m_saved[2];

    std::vector<uint8_t> m_tabStops;

    // Where the last character went, for combining marks that follow it.
    int m_glyphRow = -1;
    int m_glyphColumn = 0;
    // The last character printed, for the repeat sequence; 0 after a control.
    char32_t m_lastChar = 0;
};
