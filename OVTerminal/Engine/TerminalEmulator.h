#pragma once

#include "OVTerminal/Engine/TerminalCell.h"
#include "OVTerminal/Engine/TerminalLinkTable.h"
#include "OVTerminal/Engine/TerminalRowRing.h"
#include "OVTerminal/Engine/VTInput.h"
#include "OVTerminal/Engine/VTScreen.h"
#include "OVTerminal/Engine/VTState.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// What the emulator reports as the program in the terminal acts. Called from inside
// write() and the keyboard operations, on the caller's thread.
class TerminalEmulatorClient {
public:
    virtual ~TerminalEmulatorClient() = default;
    // Bytes for the child: answers to queries, encoded keys, mouse reports.
    virtual void emulatorOutput(const char* bytes, size_t length) = 0;
    // An answer to a query in the output (device attributes, cursor position, status).
    // A program that never reads its input can ask without end: see writeReply().
    virtual void emulatorReply(const char* bytes, size_t length) { emulatorOutput(bytes, length); }
    virtual void emulatorTitleChanged(const QString& /*title*/) {}
    virtual void emulatorDirectoryChanged(const QString& /*report*/) {}
    virtual void emulatorBell() {}
    virtual void emulatorClipboardCopy(const QByteArray& /*bytes*/) {}
    virtual void emulatorClipboardRead() {}
    virtual void emulatorAlternateScreenChanged(bool /*active*/) {}
    // Something on the screen changed; called after each write() that changed it.
    virtual void emulatorDamaged() {}
};

// The terminal's state without any drawing: VTState parses the output and drives the
// cell grid kept here (the main screen and its scrollback in one ring of rows, the
// alternate screen beside it) with damage collected per row.
class TerminalEmulator : private VTScreen {
public:
    static constexpr int DefaultScrollbackLines = 10000;

    enum class CursorShape { Block, Underline, Bar };
    enum class MouseMode { None, Click, Drag, Move };

    TerminalEmulator(int rows, int columns, TerminalEmulatorClient* client);
    ~TerminalEmulator() override;
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    void write(const char* bytes, size_t length);
    void write(const QByteArray& bytes) { write(bytes.constData(), size_t(bytes.size())); }
    // Text of our own laid out for a width (a welcome card): the text for `columns`,
    // ending with a line end.
    using Layout = std::function<QByteArray(int columns)>;
    // Writes the layout's text for the current width at the cursor like output. Where it
    // starts a line of the main screen, a new width lays it out again in place of the
    // rows it left, for as long as they stay as written and the cursor below them: the
    // text breaks where its layout says, not wherever the new edge falls. One text at a
    // time; the next replaces it.
    void writeLaidOut(const Layout& layout);
    void resize(int rows, int columns);
    void setScrollbackLimit(int lines);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }

    // Lines are counted over the scrollback and the screen shown now: the scrollback
    // of the main screen first (none while the alternate screen is shown), then the
    // screen rows.
    int scrollbackCount() const;
    int lineCount() const { return scrollbackCount() + m_rows; }
    const TerminalRow& line(int index) const;
    const TerminalRow& screenRow(int row) const;
    // Number of the first line in the ring since the start; a line keeps its number
    // (firstLineNumber() + index) while output scrolls it up.
    uint64_t firstLineNumber() const { return m_altScreen ? 0 : m_ring.dropped(); }

    // The visible text of a line, trailing blanks removed; wide characters once.
    QString lineText(int index, int fromColumn = 0, int toColumn = -1) const;
    QString screenText(int row) const { return lineText(scrollbackCount() + row); }

    int cursorRow() const { return m_cursorRow; }
    int cursorColumn() const { return m_cursorColumn; }
    bool cursorVisible() const { return m_cursorVisible; }
    bool cursorBlinks() const { return m_cursorBlink; }
    CursorShape cursorShape() const { return m_cursorShape; }
    bool isAlternateScreen() const { return m_altScreen; }
    bool reverseVideo() const { return m_reverseVideo; }
    // The background the screen shown now was last blanked with as a whole (erased,
    // or blank when first shown): a program that fills the screen with a colour
    // gives the terminal's margin that colour too.
    uint32_t screenBackground() const { return m_screenBackground[m_altScreen ? 1 : 0]; }
    MouseMode mouseMode() const { return m_mouseMode; }
    // What the program draws with now.
    const TerminalPen& pen() const { return m_pen; }
    // Whether the output so far ended outside every escape sequence and string.
    bool atGround() const { return m_engine->atGround(); }
    const QString& title() const { return m_title; }
    const QString& directory() const { return m_directory; }
    // The address of the hyperlink a cell carries (its `link`); empty for none.
    QString linkTarget(uint16_t link) const { return m_links.target(link); }
    // Hyperlink targets kept, and the bytes of their addresses.
    int linkCount() const { return m_links.count(); }
    size_t linkAddressBytes() const { return m_links.addressBytes(); }
    // Whether the table holds exactly the targets rows list, and every row lists the
    // targets its cells carry, within the columns it notes for them: a check of the
    // bookkeeping, for tests and the fuzzer.
    bool linksAccounted() const;

    // Whether the program asked for bracketed paste.
    bool bracketedPaste() const { return m_engine->inputModes().bracketedPaste; }

    // Input for the program, encoded under the modes it asked for and sent through
    // emulatorOutput(). Modifiers are VTModifier bits; rows and columns are cells.
    void sendKey(VTKey key, uint8_t modifiers);
    void sendCharacter(char32_t c, uint8_t modifiers);
    void sendMouseMove(int row, int column, uint8_t modifiers);
    void sendMouseButton(int button, bool pressed, uint8_t modifiers);
    void sendFocus(bool in);
    // The brackets around pasted text, when the program asked for them.
    void startPaste();
    void endPaste();

    // Damage since the last call: the screen rows that changed, or every row when
    // the screen scrolled. Returns false when nothing changed.
    bool takeDamage(std::vector<uint8_t>& rows, bool& scrolled);

private:
    // VTScreen: what the engine does to the grid.
    void putAscii(int row, int column, const char* text, size_t length) override;
    void putGlyph(int row, int column, const char32_t* chars, int count, int width) override;
    void appendMarks(int row, int column, const char32_t* marks, int count) override;
    void setWrapped(int row) override;
    void scrollRect(const VTRect& rect, int downward, int rightward) override;
    void erase(const VTRect& rect) override;
    void setPen(const TerminalPen& pen) override;
    void moveCursor(int row, int column) override;
    uint16_t linkId(std::string_view uri) override;
    void forgetLinks() override;
    void setCursorVisible(bool visible) override;
    void setCursorBlink(bool blink) override;
    void setCursorShape(VTScreen::CursorShape shape) override;
    void setMouseMode(VTScreen::MouseMode mode) override;
    void setReverseVideo(bool reverse) override;
    void setAlternateScreen(bool on) override;
    void setTitle(const QString& title) override;
    void osc(const char* data, size_t length) override;
    void bell() override;
    void reply(const char* bytes, size_t length) override;
    void screenAlignment() override;
    void clearScrollback() override;
    void resizeGrid(int rows, int columns, int& rowDelta, int& columnDelta) override;

    void reflowMain(int rows, int columns, int cursor, int cursorColumn, int& newCursor, int& newColumn);
    // The ring index of the laid-out text's first row, when its rows still stand as they
    // were written and the cursor (at `cursorIndex`) below them.
    std::optional<size_t> laidOutStart(size_t cursorIndex) const;
    // The rows the layout's text makes at `columns`, drawn apart from this terminal.
    static std::optional<std::vector<TerminalRow>> layOut(const Layout& layout, int columns);
    void resizeMainRows(int rows, int columns, int cursor, int& newCursor);
    void send(const std::string& bytes);

    TerminalRow& row(int r)
    {
        return m_altScreen ? m_alt[size_t(r)] : m_ring[m_ring.size() - size_t(m_rows) + size_t(r)];
    }
    // The row for the next character: usually the one the last character went to.
    TerminalRow& glyphRow(int r)
    {
        if (r != m_glyphRowIndex) {
            m_glyphRowIndex = r;
            m_glyphRow = &row(r);
        }
        return *m_glyphRow;
    }
    // Rows changed places or storage in the ring, or the other screen is shown.
    void rowsMoved() { m_glyphRowIndex = -1; }
    // Blanks the rest of the row scrolled in last (see m_fresh). Everything that reads
    // or changes cells other than a run of text calls this first.
    void settleFresh()
    {
        if (m_fresh)
            finishFresh();
    }
    void finishFresh();
    void penChanged();
    void damageRow(int r);
    void damageAll();
    void fillCells(TerminalRow& row, int from, int to);
    // The whole row blank with the pen's background, at the screen's width.
    void blankRow(TerminalRow& row);
    void copyCells(const TerminalRow& src, int srcStart, TerminalRow& dst, int dstStart, int count);
    void scrollMainIntoScrollback(int endRow, int count);
    void repairWideHalves(TerminalRow& line, int from, int to);
    void moveRect(int dstRow, int dstCol, int srcStartRow, int srcEndRow, int srcStartCol, int srcEndCol);

    // Hyperlink bookkeeping (TerminalEmulatorLinks.cpp). Cells [from, to) just written
    // with the pen's link: their row lists it, and its linked columns take them in.
    void holdOpenLink(TerminalRow& line, int from, int to)
    {
        if (line.links.empty() || line.links.back() != m_pen.link) {
            listLink(line, m_pen.link, from, to);
        } else {
            line.linkFrom = uint16_t(std::min<int>(line.linkFrom, std::min<int>(from, TerminalRow::WholeRow)));
            line.linkTo = uint16_t(std::max<int>(line.linkTo, std::min<int>(to, TerminalRow::WholeRow)));
        }
    }
    // Cells [from, to) of the row carry `id` (by default: cells anywhere in it).
    void listLink(TerminalRow& line, uint16_t id, int from = 0, int to = TerminalRow::WholeRow);
    // Lists what the row's cells carry (a row built from other rows' cells).
    void listCells(TerminalRow& line);
    // The row is blanked or leaves: what it listed goes back.
    void dropLinks(TerminalRow& line)
    {
        if (!line.links.empty())
            unlist(line);
    }
    void unlist(TerminalRow& line);
    // Lists only what the row's cells still carry.
    void relist(TerminalRow& line);
    // The row's cells lose their links (but the open one); whether any did.
    bool stripLinks(TerminalRow& line);
    // Every id is held: the oldest rows give up their links.
    void evictLinks();
    // Asks the memory for what stripLinks() will read of the ring's row `index`.
    void prefetchLinks(size_t index) const;
    // A new row at the end of the ring, blank with `fill` (or left as it was, see
    // m_fresh), and a smaller ring: rows that leave give back their links.
    TerminalRow& appendRow(int columns, const TerminalCell* fill);
    void limitRing(size_t limit);

    TerminalEmulatorClient* m_client;
    int m_rows;
    int m_columns;

    TerminalRowRing m_ring;
    std::vector<TerminalRow> m_alt;
    bool m_altScreen = false;

    TerminalPen m_pen;
    // What a narrow character drawn with m_pen looks like, ready to copy into a cell.
    TerminalCell m_penCell;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    bool m_cursorVisible = true;
    bool m_cursorBlink = true;
    CursorShape m_cursorShape = CursorShape::Block;
    MouseMode m_mouseMode = MouseMode::None;
    bool m_reverseVideo = false;
    uint32_t m_screenBackground[2] = {TerminalColor::Default, TerminalColor::Default};  // main, alternate
    QString m_title;
    QString m_directory;

    TerminalLinkTable m_links;
    // Line number (firstLineNumber() + index) before which no row of the scrollback
    // carries a link but the open one: where evictLinks() looks first.
    uint64_t m_linkFloor = 0;
    std::bitset<TerminalLinkTable::Capacity + 1> m_linkSeen;  // relist()'s marks, all clear between calls

    int m_glyphRowIndex = -1;
    TerminalRow* m_glyphRow = nullptr;

    // The row that scrolled in last reuses the oldest row's storage; rather than blank
    // all of it and then overwrite most of it with the line that follows, its cells
    // from m_freshFrom on are left stale and blanked with m_freshFill only when
    // something other than text written from the left needs them, and at the end of
    // every write(): no reader ever sees a stale cell.
    TerminalRow* m_fresh = nullptr;
    int m_freshFrom = 0;
    TerminalCell m_freshFill;

    std::vector<uint8_t> m_dirty;
    bool m_scrolled = false;
    bool m_damaged = false;

    int m_scrollbackLimit = DefaultScrollbackLines;

    // The text last written with writeLaidOut(), while a new width lays it out again.
    struct LaidOut {
        Layout layout;
        uint64_t firstLine = 0;         // line number (firstLineNumber() + index) of its first row
        std::vector<TerminalRow> rows;  // copies of its rows as written
    };
    std::optional<LaidOut> m_laidOut;

    std::unique_ptr<VTState> m_engine;
    VTMouseEncoder m_mouse;
};
