#pragma once

#include "OVPlatform/Terminal/TerminalCell.h"
#include "OVPlatform/Terminal/TerminalRowRing.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct VTerm;
struct VTermState;

// What the emulator reports as the program in the terminal acts. Called from inside
// write() and the keyboard operations, on the caller's thread.
class TerminalEmulatorClient {
public:
    virtual ~TerminalEmulatorClient() = default;
    // Bytes for the child: answers to queries, encoded keys, mouse reports.
    virtual void emulatorOutput(const char* bytes, size_t length) = 0;
    virtual void emulatorTitleChanged(const QString& /*title*/) {}
    virtual void emulatorDirectoryChanged(const QString& /*report*/) {}
    virtual void emulatorBell() {}
    virtual void emulatorClipboardCopy(const QByteArray& /*bytes*/) {}
    virtual void emulatorClipboardRead() {}
    virtual void emulatorAlternateScreenChanged(bool /*active*/) {}
    // Something on the screen changed; called after each write() that changed it.
    virtual void emulatorDamaged() {}
};

// The terminal's state without any drawing: libvterm's state layer parses the output
// and we keep the cell grid ourselves (the main screen and its scrollback in one ring
// of rows, the alternate screen beside it) with damage collected per row.
class TerminalEmulator {
public:
    static constexpr int DefaultScrollbackLines = 10000;

    enum class CursorShape { Block, Underline, Bar };
    enum class MouseMode { None, Click, Drag, Move };

    TerminalEmulator(int rows, int columns, TerminalEmulatorClient* client);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    void write(const char* bytes, size_t length);
    void write(const QByteArray& bytes) { write(bytes.constData(), size_t(bytes.size())); }
    void resize(int rows, int columns);
    void setScrollbackLimit(int lines);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    VTerm* vterm() const { return vt_; }

    // Lines are counted over the scrollback and the screen shown now: the scrollback
    // of the main screen first (none while the alternate screen is shown), then the
    // screen rows.
    int scrollbackCount() const;
    int lineCount() const { return scrollbackCount() + rows_; }
    const TerminalRow& line(int index) const;
    const TerminalRow& screenRow(int row) const;
    // Number of the first line in the ring since the start; a line keeps its number
    // (firstLineNumber() + index) while output scrolls it up.
    uint64_t firstLineNumber() const { return altScreen_ ? 0 : ring_.dropped(); }

    // The visible text of a line, trailing blanks removed; wide characters once.
    QString lineText(int index, int fromColumn = 0, int toColumn = -1) const;
    QString screenText(int row) const { return lineText(scrollbackCount() + row); }

    int cursorRow() const { return cursorRow_; }
    int cursorColumn() const { return cursorColumn_; }
    bool cursorVisible() const { return cursorVisible_; }
    bool cursorBlinks() const { return cursorBlink_; }
    CursorShape cursorShape() const { return cursorShape_; }
    bool isAlternateScreen() const { return altScreen_; }
    bool reverseVideo() const { return reverseVideo_; }
    MouseMode mouseMode() const { return mouseMode_; }
    const QString& title() const { return title_; }
    const QString& directory() const { return directory_; }
    QString linkTarget(uint16_t link) const;

    // Whether the program asked for bracketed paste (the mode libvterm keeps to itself).
    bool bracketedPaste();

    // Damage since the last call: the screen rows that changed, or every row when
    // the screen scrolled. Returns false when nothing changed.
    bool takeDamage(std::vector<uint8_t>& rows, bool& scrolled);

    // Callbacks of libvterm's state layer (public for the C trampolines). onPutGlyph runs
    // for every character and is defined inline beside its trampoline.
    inline int onPutGlyph(const uint32_t* chars, int width, int row, int column);
    int onMoveCursor(int row, int column, bool visible);
    int onScrollRect(int startRow, int endRow, int startCol, int endCol, int downward, int rightward);
    int onMoveRect(int dstRow, int dstCol, int srcStartRow, int srcEndRow, int srcStartCol, int srcEndCol);
    int onErase(int startRow, int endRow, int startCol, int endCol);
    int onInitPen();
    int onSetPenAttr(int attr, const void* value);
    int onSetTermProp(int prop, const void* value);
    int onBell();
    int onResize(int rows, int columns, int* rowDelta);
    int onOSC(const char* command, size_t length);
    void onOutput(const char* bytes, size_t length);

private:
    TerminalRow& row(int r)
    {
        return altScreen_ ? alt_[size_t(r)] : ring_[ring_.size() - size_t(rows_) + size_t(r)];
    }
    // The row for the next character: usually the one the last character went to.
    TerminalRow& glyphRow(int r)
    {
        if (r != glyphRowIndex_) {
            glyphRowIndex_ = r;
            glyphRow_ = &row(r);
        }
        return *glyphRow_;
    }
    // Rows changed places or storage in the ring, or the other screen is shown.
    void rowsMoved() { glyphRowIndex_ = -1; }
    int putGlyphAnywhere(const uint32_t* chars, int width, int row, int column);
    void penChanged();
    void damageRow(int r);
    void damageAll();
    void fillCells(TerminalRow& row, int from, int to);
    void copyCells(const TerminalRow& src, int srcStart, TerminalRow& dst, int dstStart, int count);
    void scrollMainIntoScrollback(int endRow, int count);
    uint16_t internLink(const QString& uri);

    VTerm* vt_ = nullptr;
    VTermState* state_ = nullptr;
    TerminalEmulatorClient* client_;
    int rows_;
    int columns_;

    TerminalRowRing ring_;
    std::vector<TerminalRow> alt_;
    bool altScreen_ = false;

    TerminalPen pen_;
    // What a narrow character drawn with pen_ looks like, ready to copy into a cell.
    TerminalCell penCell_;
    int cursorRow_ = 0;
    int cursorColumn_ = 0;
    bool cursorVisible_ = true;
    bool cursorBlink_ = true;
    CursorShape cursorShape_ = CursorShape::Block;
    MouseMode mouseMode_ = MouseMode::None;
    bool reverseVideo_ = false;
    QString title_;
    QString directory_;

    // A glyph that ended at (or one cell before) the right margin: if the next one lands
    // at the start of the following row without a cursor movement in between, the line
    // wrapped.
    int wrapRow_ = -1;

    QStringList links_;
    QHash<QString, uint16_t> linkIds_;

    int glyphRowIndex_ = -1;
    TerminalRow* glyphRow_ = nullptr;

    std::vector<uint8_t> dirty_;
    bool scrolled_ = false;
    bool damaged_ = false;

    // The unfinished end of the last write (see write()), parsed with the next one.
    QByteArray held_;

    bool capturing_ = false;
    QByteArray captured_;
};
