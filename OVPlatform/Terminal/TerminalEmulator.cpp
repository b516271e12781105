#include "OVPlatform/Terminal/TerminalEmulator.h"

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

TerminalEmulator* self(void* user) { return static_cast<TerminalEmulator*>(user); }

int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
{
    return self(user)->onPutGlyph(info->chars, info->width, pos.row, pos.col);
}
int movecursor(VTermPos pos, VTermPos, int visible, void* user)
{
    return self(user)->onMoveCursor(pos.row, pos.col, visible != 0);
}
int scrollrect(VTermRect r, int downward, int rightward, void* user)
{
    return self(user)->onScrollRect(r.start_row, r.end_row, r.start_col, r.end_col, downward, rightward);
}
int moverect(VTermRect dest, VTermRect src, void* user)
{
    return self(user)->onMoveRect(dest.start_row, dest.start_col, src.start_row, src.end_row, src.start_col,
                                  src.end_col);
}
int erase(VTermRect r, int, void* user)
{
    return self(user)->onErase(r.start_row, r.end_row, r.start_col, r.end_col);
}
int initpen(void* user) { return self(user)->onInitPen(); }
int setpenattr(VTermAttr attr, VTermValue* val, void* user) { return self(user)->onSetPenAttr(attr, val); }
int settermprop(VTermProp prop, VTermValue* val, void* user) { return self(user)->onSetTermProp(prop, val); }
int bell(void* user) { return self(user)->onBell(); }
int resize(int rows, int cols, VTermPos* delta, void* user)
{
    return self(user)->onResize(rows, cols, &delta->row);
}
int osc(const char* command, size_t length, void* user) { return self(user)->onOSC(command, length); }
void output(const char* bytes, size_t length, void* user) { self(user)->onOutput(bytes, length); }

const VTermStateCallbacks stateCallbacks = {
    putglyph, movecursor, scrollrect, moverect, erase, initpen, setpenattr, settermprop, bell, resize, nullptr,
};
const VTermParserCallbacks fallbackCallbacks = {
    nullptr, nullptr, nullptr, nullptr, osc, nullptr, nullptr,
};

uint32_t cellColor(const VTermColor& c)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
        return TerminalColor::Default;
    if (VTERM_COLOR_IS_INDEXED(&c))
        return TerminalColor::indexed(c.indexed.idx);
    return TerminalColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

bool rowIsBlank(const TerminalRow& row)
{
    return std::all_of(row.cells.begin(), row.cells.end(),
                       [](const TerminalCell& c) { return c.ch == 0 && TerminalColor::isDefault(c.bg); });
}

}  // namespace

TerminalEmulator::TerminalEmulator(int rows, int columns, TerminalEmulatorClient* client)
    : client_(client), rows_(std::max(rows, 1)), columns_(std::max(columns, 1)),
      ring_(size_t(DefaultScrollbackLines + rows_))
{
    for (int r = 0; r < rows_; ++r)
        ring_.pushBack(columns_, TerminalCell());
    alt_.resize(size_t(rows_));
    for (auto& row : alt_)
        row.reset(columns_, TerminalCell());
    dirty_.assign(size_t(rows_), 1);

    vt_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, output, this);
    state_ = vterm_obtain_state(vt_);
    vterm_state_set_callbacks(state_, &stateCallbacks, this);
    vterm_state_set_unrecognised_fallbacks(state_, &fallbackCallbacks, this);
    vterm_state_reset(state_, 1);
}

TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

namespace {

// A string command (a title, directory, link or clipboard copy) longer than this is
// passed on even while unfinished, so a stream that never ends one cannot make the
// emulator hold output without bound.
constexpr size_t MaxHeldString = 1024 * 1024;

// How many bytes at the end of `bytes` start a UTF-8 sequence that is not complete yet.
size_t incompleteUtf8Tail(const char* bytes, size_t length)
{
    for (size_t back = 1; back <= std::min<size_t>(length, 3); ++back) {
        auto c = uint8_t(bytes[length - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back for the lead
        size_t needed = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return needed > back ? back : 0;
    }
    return 0;
}

// How many bytes at the end of `bytes` belong to a string command (OSC, DCS) that has
// not ended yet.
size_t unfinishedStringTail(const char* bytes, size_t length)
{
    const void* found = ::memrchr(bytes, 0x1b, length);
    if (!found)
        return 0;
    size_t esc = size_t(static_cast<const char*>(found) - bytes);
    if (esc + 1 >= length || (bytes[esc + 1] != ']' && bytes[esc + 1] != 'P'))
        return 0;
    // The last escape opens a string: it has ended if BEL ended it (ST would be a later
    // escape) or CAN or SUB cancelled it.
    const char* rest = bytes + esc + 2;
    size_t restLength = length - esc - 2;
    if (std::memchr(rest, 0x07, restLength) || std::memchr(rest, 0x18, restLength) ||
        std::memchr(rest, 0x1a, restLength))
        return 0;
    return length - esc <= MaxHeldString ? length - esc : 0;
}

// How many bytes at the end of `bytes` must wait for more output: libvterm loses what
// came before the cut of a UTF-8 sequence or of a string command that is split between
// two writes, and output arrives cut wherever a read ended.
size_t unfinishedTail(const char* bytes, size_t length)
{
    // A final escape may be the first half of the ST that ends a string.
    if (bytes[length - 1] == 0x1b)
        return unfinishedStringTail(bytes, length - 1) + 1;
    if (size_t string = unfinishedStringTail(bytes, length))
        return string;
    return incompleteUtf8Tail(bytes, length);
}

}  // namespace

void TerminalEmulator::write(const char* bytes, size_t length)
{
    if (length == 0)
        return;
    QByteArray joined;
    if (!held_.isEmpty()) {
        joined = held_;
        joined.append(bytes, qsizetype(length));
        held_.clear();
        bytes = joined.constData();
        length = size_t(joined.size());
    }
    size_t tail = unfinishedTail(bytes, length);
    if (tail)
        held_ = QByteArray(bytes + length - tail, qsizetype(tail));
    if (length > tail)
        vterm_input_write(vt_, bytes, length - tail);
    if (damaged_ && client_)
        client_->emulatorDamaged();
}

void TerminalEmulator::resize(int rows, int columns)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    if (rows == rows_ && columns == columns_)
        return;
    vterm_set_size(vt_, rows, columns);
    if (client_)
        client_->emulatorDamaged();
}

void TerminalEmulator::setScrollbackLimit(int lines)
{
    rowsMoved();
    ring_.setLimit(size_t(std::max(lines, 0) + rows_));
    damageAll();
}

int TerminalEmulator::scrollbackCount() const
{
    return altScreen_ ? 0 : int(ring_.size()) - rows_;
}

const TerminalRow& TerminalEmulator::screenRow(int r) const
{
    return altScreen_ ? alt_[size_t(r)] : ring_[ring_.size() - size_t(rows_) + size_t(r)];
}

const TerminalRow& TerminalEmulator::line(int index) const
{
    if (altScreen_)
        return alt_[size_t(index)];
    return ring_[size_t(index)];
}

QString TerminalEmulator::lineText(int index, int fromColumn, int toColumn) const
{
    const TerminalRow& r = line(index);
    int end = toColumn < 0 ? int(r.cells.size()) : std::min<int>(toColumn, int(r.cells.size()));
    QString text;
    for (int c = std::max(fromColumn, 0); c < end; ++c) {
        const TerminalCell& cell = r.cells[size_t(c)];
        if (cell.width == 0)
            continue;
        if (cell.ch == 0) {
            text += QLatin1Char(' ');
            continue;
        }
        char32_t ch = cell.ch;
        text += QString::fromUcs4(&ch, 1);
        if (const std::u32string* marks = r.marksAt(c))
            text += QString::fromUcs4(marks->data(), qsizetype(marks->size()));
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

QString TerminalEmulator::linkTarget(uint16_t link) const
{
    if (link == 0 || link > links_.size())
        return {};
    return links_[link - 1];
}

uint16_t TerminalEmulator::internLink(const QString& uri)
{
    auto it = linkIds_.constFind(uri);
    if (it != linkIds_.constEnd())
        return it.value();
    // Program-chosen links are few; a stream that invents endless ones stops getting
    // new ids rather than growing without bound.
    if (links_.size() >= 4096)
        return 0;
    links_.push_back(uri);
    auto id = uint16_t(links_.size());
    linkIds_.insert(uri, id);
    return id;
}

bool TerminalEmulator::bracketedPaste()
{
    captured_.clear();
    capturing_ = true;
    vterm_keyboard_start_paste(vt_);
    capturing_ = false;
    return !captured_.isEmpty();
}

bool TerminalEmulator::takeDamage(std::vector<uint8_t>& rows, bool& scrolled)
{
    if (!damaged_)
        return false;
    rows = dirty_;
    scrolled = scrolled_;
    std::fill(dirty_.begin(), dirty_.end(), 0);
    scrolled_ = false;
    damaged_ = false;
    return true;
}

void TerminalEmulator::damageRow(int r)
{
    if (r >= 0 && r < rows_)
        dirty_[size_t(r)] = 1;
    damaged_ = true;
}

void TerminalEmulator::damageAll()
{
    std::fill(dirty_.begin(), dirty_.end(), 1);
    damaged_ = true;
}

void TerminalEmulator::fillCells(TerminalRow& r, int from, int to)
{
    from = std::max(from, 0);
    to = std::min<int>(to, int(r.cells.size()));
    if (from >= to)
        return;
    std::fill(r.cells.begin() + from, r.cells.begin() + to, TerminalCell::blank(pen_));
    r.clearMarks(from, to);
}

void TerminalEmulator::copyCells(const TerminalRow& src, int srcStart, TerminalRow& dst, int dstStart, int count)
{
    if (count <= 0)
        return;
    std::vector<TerminalCell> cells(src.cells.begin() + srcStart, src.cells.begin() + srcStart + count);
    std::vector<std::pair<int, std::u32string>> marks;
    for (const auto& m : src.marks)
        if (m.first >= srcStart && m.first < srcStart + count)
            marks.emplace_back(m.first - srcStart + dstStart, m.second);
    std::copy(cells.begin(), cells.end(), dst.cells.begin() + dstStart);
    dst.clearMarks(dstStart, dstStart + count);
    dst.marks.insert(dst.marks.end(), marks.begin(), marks.end());
}

// Called for every character of output, so the common case stays small enough to be
// inlined into the callback: one narrow character over another, away from both margins
// (where line wrapping is tracked) and on a row without combining marks.
inline int TerminalEmulator::onPutGlyph(const uint32_t* chars, int width, int r, int column)
{
    if (width == 1 && chars[1] == 0 && unsigned(r) < unsigned(rows_) && column > 0 && column + 2 < columns_) {
        TerminalRow& line = glyphRow(r);
        TerminalCell& cell = line.cells[size_t(column)];
        if (cell.width == 1 && line.marks.empty()) {
            cell = penCell_;
            cell.ch = chars[0];
            wrapRow_ = -1;
            dirty_[size_t(r)] = 1;
            damaged_ = true;
            return 1;
        }
    }
    return putGlyphAnywhere(chars, width, r, column);
}

int TerminalEmulator::putGlyphAnywhere(const uint32_t* chars, int width, int r, int column)
{
    if (r < 0 || r >= rows_ || column < 0 || column >= columns_)
        return 1;
    if (column == 0 && wrapRow_ >= 0 && wrapRow_ == r - 1)
        row(r - 1).wrapped = true;
    // Ending one cell short of the margin counts too: a wide character that does not
    // fit in the last cell wraps to the next row.
    wrapRow_ = column + width >= columns_ - 1 ? r : -1;

    TerminalRow& line = row(r);
    auto& cells = line.cells;
    // Overwriting half of a wide character leaves no stray half behind.
    if (cells[size_t(column)].width == 0 && column > 0 && cells[size_t(column) - 1].width == 2)
        cells[size_t(column) - 1] = TerminalCell::blank(pen_);
    int end = std::min(column + std::max(width, 1), columns_);
    if (cells[size_t(end) - 1].width == 2 && end < columns_)
        cells[size_t(end)] = TerminalCell::blank(pen_);

    TerminalCell cell = penCell_;
    cell.ch = chars[0];
    cell.width = uint8_t(width == 2 && column + 1 < columns_ ? 2 : 1);
    cells[size_t(column)] = cell;
    line.clearMarks(column, end);
    if (cell.width == 2) {
        TerminalCell tail = cell;
        tail.ch = 0;
        tail.width = 0;
        cells[size_t(column) + 1] = tail;
    }
    if (chars[0] != 0 && chars[1] != 0) {
        std::u32string marks;
        for (int i = 1; i < 32 && chars[i]; ++i)
            marks.push_back(chars[i]);
        line.marks.emplace_back(column, std::move(marks));
    }
    damageRow(r);
    return 1;
}

int TerminalEmulator::onMoveCursor(int r, int column, bool)
{
    if (!(r == wrapRow_ && column == columns_ - 1))
        wrapRow_ = -1;
    if (r == cursorRow_ && column == cursorColumn_)
        return 1;
    damageRow(cursorRow_);
    cursorRow_ = r;
    cursorColumn_ = column;
    damageRow(cursorRow_);
    return 1;
}

void TerminalEmulator::scrollMainIntoScrollback(int endRow, int count)
{
    rowsMoved();
    TerminalCell fill = TerminalCell::blank(pen_);
    for (int k = 0; k < count; ++k) {
        ring_.pushBack(columns_, fill);
        if (endRow < rows_) {
            size_t n = ring_.size();
            ring_.rotate(n - 1, n - size_t(rows_) + size_t(endRow) - 1);
        }
    }
    scrolled_ = true;
    damageAll();
}

int TerminalEmulator::onScrollRect(int startRow, int endRow, int startCol, int endCol, int downward, int rightward)
{
    int height = endRow - startRow;
    int width = endCol - startCol;
    if (height <= 0 || width <= 0)
        return 1;
    if (wrapRow_ >= startRow && wrapRow_ < endRow) {
        wrapRow_ -= downward;
        if (wrapRow_ < startRow || wrapRow_ >= endRow)
            wrapRow_ = -1;
    }

    if (!altScreen_ && startRow == 0 && startCol == 0 && endCol == columns_ && downward > 0 && rightward == 0) {
        // Lines leaving the top of the main screen go to the scrollback.
        scrollMainIntoScrollback(endRow, std::min(downward, height));
        return 1;
    }

    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        for (int r = startRow; r < endRow; ++r) {
            fillCells(row(r), startCol, endCol);
            damageRow(r);
        }
        return 1;
    }

    if (rightward == 0 && startCol == 0 && endCol == columns_) {
        // Whole rows: move the row objects, not their cells.
        if (downward > 0) {
            for (int r = startRow; r < endRow - downward; ++r)
                std::swap(row(r), row(r + downward));
            for (int r = endRow - downward; r < endRow; ++r)
                row(r).reset(columns_, TerminalCell::blank(pen_));
        } else {
            int up = -downward;
            for (int r = endRow - 1; r >= startRow + up; --r)
                std::swap(row(r), row(r - up));
            for (int r = startRow; r < startRow + up; ++r)
                row(r).reset(columns_, TerminalCell::blank(pen_));
        }
        for (int r = startRow; r < endRow; ++r)
            damageRow(r);
        scrolled_ = scrolled_ || height == rows_;
        return 1;
    }

    // Part of the width (insert or delete characters, or a rectangle).
    int srcRow0 = startRow + std::max(downward, 0), srcRow1 = endRow + std::min(downward, 0);
    int srcCol0 = startCol + std::max(rightward, 0), srcCol1 = endCol + std::min(rightward, 0);
    int dstRow0 = startRow + std::max(-downward, 0);
    int dstCol0 = startCol + std::max(-rightward, 0);
    onMoveRect(dstRow0, dstCol0, srcRow0, srcRow1, srcCol0, srcCol1);
    if (downward > 0)
        onErase(endRow - downward, endRow, startCol, endCol);
    else if (downward < 0)
        onErase(startRow, startRow - downward, startCol, endCol);
    if (rightward > 0)
        onErase(startRow, endRow, endCol - rightward, endCol);
    else if (rightward < 0)
        onErase(startRow, endRow, startCol, startCol - rightward);
    return 1;
}

int TerminalEmulator::onMoveRect(int dstRow, int dstCol, int srcStartRow, int srcEndRow, int srcStartCol,
                                 int srcEndCol)
{
    int height = srcEndRow - srcStartRow;
    int width = srcEndCol - srcStartCol;
    auto moveOne = [&](int i) {
        TerminalRow& dst = row(dstRow + i);
        const TerminalRow& src = row(srcStartRow + i);
        copyCells(src, srcStartCol, dst, dstCol, width);
        damageRow(dstRow + i);
    };
    if (dstRow <= srcStartRow) {
        for (int i = 0; i < height; ++i)
            moveOne(i);
    } else {
        for (int i = height - 1; i >= 0; --i)
            moveOne(i);
    }
    return 1;
}

int TerminalEmulator::onErase(int startRow, int endRow, int startCol, int endCol)
{
    for (int r = std::max(startRow, 0); r < std::min(endRow, rows_); ++r) {
        TerminalRow& line = row(r);
        fillCells(line, startCol, endCol);
        if (endCol >= columns_)
            line.wrapped = false;
        damageRow(r);
    }
    return 1;
}

int TerminalEmulator::onInitPen()
{
    // SGR 0 resets the look, not an open hyperlink.
    uint16_t link = pen_.link;
    pen_ = TerminalPen();
    pen_.link = link;
    penChanged();
    return 1;
}

void TerminalEmulator::penChanged()
{
    penCell_ = TerminalCell();
    penCell_.fg = pen_.fg;
    penCell_.bg = pen_.bg;
    penCell_.link = pen_.link;
    penCell_.attrs = pen_.attrs;
}

int TerminalEmulator::onSetPenAttr(int attr, const void* value)
{
    const auto* val = static_cast<const VTermValue*>(value);
    auto setFlag = [&](uint8_t flag, bool on) { pen_.attrs = uint8_t(on ? pen_.attrs | flag : pen_.attrs & ~flag); };
    switch (attr) {
    case VTERM_ATTR_BOLD: setFlag(TerminalAttr::Bold, val->boolean); break;
    case VTERM_ATTR_ITALIC: setFlag(TerminalAttr::Italic, val->boolean); break;
    case VTERM_ATTR_UNDERLINE:
        setFlag(TerminalAttr::Underline, val->number == 1 || val->number == 3);
        setFlag(TerminalAttr::DoubleUnderline, val->number == 2);
        break;
    case VTERM_ATTR_BLINK: setFlag(TerminalAttr::Blink, val->boolean); break;
    case VTERM_ATTR_REVERSE: setFlag(TerminalAttr::Inverse, val->boolean); break;
    case VTERM_ATTR_STRIKE: setFlag(TerminalAttr::Strike, val->boolean); break;
    case VTERM_ATTR_FOREGROUND: pen_.fg = cellColor(val->color); break;
    case VTERM_ATTR_BACKGROUND: pen_.bg = cellColor(val->color); break;
    default: return 1;
    }
    penChanged();
    return 1;
}

int TerminalEmulator::onSetTermProp(int prop, const void* value)
{
    const auto* val = static_cast<const VTermValue*>(value);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: cursorVisible_ = val->boolean; damageRow(cursorRow_); break;
    case VTERM_PROP_CURSORBLINK: cursorBlink_ = val->boolean; damageRow(cursorRow_); break;
    case VTERM_PROP_CURSORSHAPE:
        cursorShape_ = val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? CursorShape::Underline
                       : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::Bar
                                                                       : CursorShape::Block;
        damageRow(cursorRow_);
        break;
    case VTERM_PROP_MOUSE:
        mouseMode_ = val->number == VTERM_PROP_MOUSE_CLICK  ? MouseMode::Click
                     : val->number == VTERM_PROP_MOUSE_DRAG ? MouseMode::Drag
                     : val->number == VTERM_PROP_MOUSE_MOVE ? MouseMode::Move
                                                            : MouseMode::None;
        break;
    case VTERM_PROP_REVERSE: reverseVideo_ = val->boolean; damageAll(); break;
    case VTERM_PROP_ALTSCREEN: {
        bool on = val->boolean != 0;
        if (on == altScreen_)
            break;
        altScreen_ = on;
        rowsMoved();
        if (on)
            for (auto& r : alt_)
                r.reset(columns_, TerminalCell());
        wrapRow_ = -1;
        scrolled_ = true;
        damageAll();
        if (client_)
            client_->emulatorAlternateScreenChanged(on);
        break;
    }
    case VTERM_PROP_TITLE:
        title_ = QString::fromUtf8(val->string ? val->string : "");
        if (client_)
            client_->emulatorTitleChanged(title_);
        break;
    default: break;
    }
    return 1;
}

int TerminalEmulator::onBell()
{
    if (client_)
        client_->emulatorBell();
    return 1;
}

int TerminalEmulator::onResize(int rows, int columns, int* rowDelta)
{
    rowsMoved();
    // Columns: the screen rows take the new width; scrollback rows keep theirs.
    if (columns != columns_) {
        for (int r = 0; r < rows_; ++r) {
            for (TerminalRow* line : {&ring_[ring_.size() - size_t(rows_) + size_t(r)], &alt_[size_t(r)]}) {
                line->cells.resize(size_t(columns), TerminalCell());
                if (!line->cells.empty() && line->cells.back().width == 2)
                    line->cells.back() = TerminalCell();
                line->clearMarks(columns, std::numeric_limits<int>::max());
                line->wrapped = false;
            }
        }
    }

    // Rows of the main screen: a smaller screen first drops blank rows below the
    // cursor, then sends its top rows to the scrollback; a larger one takes lines back
    // from the scrollback before adding blank rows at the bottom.
    int mainCursor = cursorRow_;
    if (altScreen_) {
        mainCursor = rows_ - 1;
        while (mainCursor > 0 && rowIsBlank(ring_[ring_.size() - size_t(rows_) + size_t(mainCursor)]))
            --mainCursor;
    }
    int delta = 0;
    if (rows < rows_) {
        int excess = rows_ - rows;
        int dropped = 0;
        while (dropped < excess && rows_ - 1 - dropped > mainCursor &&
               rowIsBlank(ring_[ring_.size() - 1]))
            ring_.popBack(), ++dropped;
        // Rows that did not fit become scrollback just by the screen being shorter.
        delta = -(excess - dropped);
        ring_.setLimit(size_t(DefaultScrollbackLines + rows));
    } else if (rows > rows_) {
        ring_.setLimit(size_t(DefaultScrollbackLines + rows));
        int extra = rows - rows_;
        int pulled = std::min(extra, int(ring_.size()) - rows_);
        for (int i = pulled; i < extra; ++i)
            ring_.pushBack(columns, TerminalCell());
        delta = pulled;
    }
    while (int(ring_.size()) < rows)
        ring_.pushBack(columns, TerminalCell());

    alt_.resize(size_t(rows));
    for (auto& line : alt_)
        if (int(line.cells.size()) != columns)
            line.cells.resize(size_t(columns), TerminalCell());

    if (!altScreen_) {
        *rowDelta = delta;
        cursorRow_ = std::clamp(cursorRow_ + delta, 0, rows - 1);
    }
    cursorColumn_ = std::min(cursorColumn_, columns - 1);
    rows_ = rows;
    columns_ = columns;
    wrapRow_ = -1;
    dirty_.assign(size_t(rows_), 1);
    scrolled_ = true;
    damaged_ = true;
    return 1;
}

int TerminalEmulator::onOSC(const char* command, size_t length)
{
    QByteArray text(command, qsizetype(length));
    qsizetype semicolon = text.indexOf(';');
    if (semicolon <= 0)
        return 0;
    QByteArray number = text.left(semicolon);
    QByteArray rest = text.mid(semicolon + 1);
    if (number == "7") {
        directory_ = QString::fromUtf8(rest);
        if (client_)
            client_->emulatorDirectoryChanged(directory_);
        return 1;
    }
    if (number == "8") {
        // "8;params;uri" opens a hyperlink, "8;;" closes it.
        qsizetype split = rest.indexOf(';');
        if (split < 0)
            return 1;
        QString uri = QString::fromUtf8(rest.mid(split + 1));
        pen_.link = uri.isEmpty() ? 0 : internLink(uri);
        penChanged();
        return 1;
    }
    if (number == "52") {
        qsizetype split = rest.indexOf(';');
        if (split < 0)
            return 1;
        QByteArray data = rest.mid(split + 1);
        if (data == "?") {
            if (client_)
                client_->emulatorClipboardRead();
            return 1;
        }
        auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && client_)
            client_->emulatorClipboardCopy(*decoded);
        return 1;
    }
    return 0;
}

void TerminalEmulator::onOutput(const char* bytes, size_t length)
{
    if (capturing_) {
        captured_.append(bytes, qsizetype(length));
        return;
    }
    if (client_)
        client_->emulatorOutput(bytes, length);
}
