#pragma once

#include "OVTerminal/Engine/TerminalCell.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

// A rectangle of cells, end row and end column exclusive.
struct VTRect {
    int startRow = 0;
    int endRow = 0;
    int startColumn = 0;
    int endColumn = 0;
};

// What the terminal state asks of the cell grid that keeps the screen. Every position
// handed over lies on the screen; VTState has clamped it. Calls come from inside
// VTState::write(), on the thread that writes.
class VTScreen {
public:
    enum class CursorShape : uint8_t { Block, Underline, Bar };
    enum class MouseMode : uint8_t { None, Click, Drag, Move };

    virtual ~VTScreen() = default;

    // `length` narrow characters drawn with the pen, all on one row.
    virtual void putAscii(int row, int column, const char* text, size_t length) = 0;
    // One character with its combining marks (chars[1...count-1]), 1 or 2 cells wide.
    virtual void putGlyph(int row, int column, const char32_t* chars, int count, int width) = 0;
    // Combining marks that belong to the character already in this cell.
    virtual void appendMarks(int row, int column, const char32_t* marks, int count) = 0;
    // The text on this row goes on on the next one (the line wrapped at the margin).
    virtual void setWrapped(int row) = 0;
    // Moves the cells in `rect` up by `downward` rows (down when negative) and left by
    // `rightward` columns (right when negative); what they leave is blank with the pen's
    // background. Rows leaving the top of a full-width region at the top of the main
    // screen are the scrollback's.
    virtual void scrollRect(const VTRect& rect, int downward, int rightward) = 0;
    // Blank with the pen's background.
    virtual void erase(const VTRect& rect) = 0;
    virtual void setPen(const TerminalPen& pen) = 0;
    virtual void moveCursor(int row, int column) = 0;
    // Finds or makes the id of a hyperlink target for the pen (0: none to be had).
    virtual uint16_t linkId(std::string_view uri) = 0;
    // A full reset: every hyperlink target goes, and no cell carries a link any more.
    virtual void forgetLinks() = 0;

    virtual void setCursorVisible(bool visible) = 0;
    virtual void setCursorBlink(bool blink) = 0;
    virtual void setCursorShape(CursorShape shape) = 0;
    virtual void setMouseMode(MouseMode mode) = 0;
    virtual void setReverseVideo(bool reverse) = 0;
    // Shows the alternate screen (blank) or the main screen again.
    virtual void setAlternateScreen(bool on) = 0;
    virtual void setTitle(const QString& title) = 0;
    // An operating system command the state does not handle itself ("7;...", "52;...").
    virtual void osc(const char* data, size_t length) = 0;
    virtual void bell() = 0;
    // An answer to a query, for the program.
    virtual void reply(const char* bytes, size_t length) = 0;
    // Fills the screen with 'E' (the alignment pattern).
    virtual void screenAlignment() = 0;
    virtual void clearScrollback() = 0;
    // The grid takes the new size; returns by how much the main screen's cursor moved
    // (reflowed text carries it along).
    virtual void resizeGrid(int rows, int columns, int& rowDelta, int& columnDelta) = 0;
};
