/*
 * Keeps the selection as a pair of absolute grid positions (line number, column), ordered with min
 * and max wherever it is read, so either end may be the anchor, and treated as half-open: the end
 * position itself is not selected. Word, line and whole-buffer selections set the pair directly,
 * and gridPosAt maps pointer positions onto the lines the last frame showed. Once a selection is
 * set, noteSelectedText records the text it covers on the screen's lines, so that
 * selectionStillStands can later decide, after the grid is damaged, whether that text changed and
 * the selection should go. finishSelection notes the text and also publishes it to the platform's
 * selection clipboard where one exists. linkAt finds an explicit hyperlink or a URL in the text
 * under a cell.
 */
#include "OVTerminal/Display/TerminalWidget.h"

#include "OVTerminal/Engine/TerminalText.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace {

// A word character is anything but a blank cell (0), space, tab or one of the quote, bracket and
// punctuation separators below, so text such as a/b.c or a URL with ':' reads as one word.
bool isWordChar(char32_t c)
{
    if (c == 0 || c == ' ' || c == '\t')
        return false;
    static const std::u32string separators = U"\"'`()[]{}<>|;,";
    return separators.find(c) == std::u32string::npos;
}

}  // namespace

bool TerminalWidget::isSelected(int64_t line, int column) const
{
    if (!hasSelection())
        return false;
    GridPos a = std::min(m_selection->first, m_selection->second);
    GridPos b = std::max(m_selection->first, m_selection->second);
    GridPos p{line, column};
    return !(p < a) && p < b;
}

void TerminalWidget::copy()
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Clipboard);
}

void TerminalWidget::clearSelection()
{
    if (!m_selection)
        return;
    m_selection.reset();
    m_selectionWatch.reset();
    update();
}

void TerminalWidget::selectAll()
{
    int64_t first = int64_t(m_shown.firstLineNumber);
    // The end is column 0 of the line after the last screen row, so every row is covered and, the
    // range being half-open, nothing beyond it.
    m_selection = std::make_pair(GridPos{first, 0}, GridPos{first + m_shown.scrollbackCount + m_shown.rows, 0});
    finishSelection();
    update();
}

QString TerminalWidget::selectedText() const
{
    if (!hasSelection())
        return {};
    GridPos a = std::min(m_selection->first, m_selection->second);
    GridPos b = std::max(m_selection->first, m_selection->second);
    auto grid = emulator();
    QString out;
    for (int64_t line = a.line; line <= b.line; ++line) {
        int index = lineIndexIn(*grid, line);
        // Lines no longer in the grid are skipped rather than ending the copy.
        if (index < 0)
            continue;
        int from = line == a.line ? a.column : 0;
        int to = line == b.line ? b.column : -1;
        // An end at column 0 selects nothing on its own line, so neither that line nor a newline
        // before it is added.
        if (line == b.line && to == 0)
            break;
        out += grid->lineText(index, from, to);
        bool wrapped = grid->line(index).wrapped;
        // A row that wrapped joins the next without a newline, so a long logical line copies as
        // one line.
        if (line != b.line && !wrapped)
            out += QLatin1Char('\n');
    }
    return out;
}

namespace {

QString selectedPart(const TerminalEmulator& e, int index, int64_t line, int64_t firstLine, int firstColumn,
                     int64_t lastLine, int lastColumn)
{
    // The same slice selectedText takes of a line, so the noted text and the text checked later
    // are cut alike.
    return e.lineText(index, line == firstLine ? firstColumn : 0, line == lastLine ? lastColumn : -1);
}

}  // namespace

void TerminalWidget::noteSelectedText(const TerminalEmulator& e)
{
    const GridPos a = std::min(m_selection->first, m_selection->second);
    const GridPos b = std::max(m_selection->first, m_selection->second);
    // Only the screen's lines can change; at most a screenful is noted.
    SelectionWatch watch{*m_selection, {}};
    // Absolute number of the screen's first row: with firstLineNumber 100, 130 lines and 24 rows
    // it is 106; with fewer lines than rows the screen starts at the first line.
    const int64_t screenTop = int64_t(e.firstLineNumber()) + std::max(0, e.lineCount() - e.rows());
    for (int64_t line = std::max(a.line, screenTop); line <= b.line; ++line) {
        const int index = lineIndexIn(e, line);
        if (index >= 0 && !(line == b.line && b.column == 0))
            watch.lines.emplace_back(line, selectedPart(e, index, line, a.line, a.column, b.line, b.column));
    }
    m_selectionWatch = std::move(watch);
}

bool TerminalWidget::selectionStillStands(const TerminalEmulator& e, bool damaged)
{
    // A selection that has not been noted yet, or has changed since it was, is noted now and kept.
    if (!m_selectionWatch || m_selectionWatch->selection != *m_selection) {
        noteSelectedText(e);
        return true;
    }
    // Without damage nothing under the selection can have changed.
    if (!damaged)
        return true;
    const GridPos a = std::min(m_selection->first, m_selection->second);
    const GridPos b = std::max(m_selection->first, m_selection->second);
    // Its first line left the scrollback, or the scrollback was cleared.
    if (lineIndexIn(e, a.line) < 0)
        return false;
    for (const auto& [line, text] : m_selectionWatch->lines) {
        const int index = lineIndexIn(e, line);
        // Any noted line that is gone or now reads differently ends the selection.
        if (index < 0 || selectedPart(e, index, line, a.line, a.column, b.line, b.column) != text)
            return false;
    }
    return true;
}

void TerminalWidget::finishSelection()
{
    if (hasSelection()) {
        // Noted now: output before the next frame may already change the text.
        auto grid = emulator();
        noteSelectedText(*grid);
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

TerminalWidget::GridPos TerminalWidget::gridPosAt(const QPoint& point, bool clampToCell) const
{
    // Where the user pointed: on the lines the last frame showed.
    int row = std::clamp(point.y() / m_cellHeight, 0, std::max(m_shown.rows, 1) - 1);
    // clampToCell picks the cell under the point; otherwise the point rounds to the nearest cell
    // boundary in 0..columns, so a drag can end past the last column. With cells 8 wide, x = 13
    // gives 1 or 2.
    int column = clampToCell ? std::clamp(point.x() / m_cellWidth, 0, std::max(m_shown.columns, 1) - 1)
                             : std::clamp((point.x() + m_cellWidth / 2) / m_cellWidth, 0, m_shown.columns);
    return {int64_t(m_shown.firstLineNumber) + m_shown.top + row, column};
}

void TerminalWidget::selectWordAt(const GridPos& pos)
{
    auto grid = emulator();
    int index = lineIndexIn(*grid, pos.line);
    if (index < 0)
        return;
    const TerminalRow& row = grid->line(index);
    int n = int(row.cells.size());
    if (pos.column >= n)
        return;
    int from = pos.column, to = pos.column + 1;
    // A click on a separator or blank selects nothing.
    if (!isWordChar(row.cells[size_t(from)].ch))
        return;
    // Right halves of wide characters (width 0) belong to the word around them.
    while (from > 0 && (isWordChar(row.cells[size_t(from) - 1].ch) || row.cells[size_t(from) - 1].width == 0))
        --from;
    while (to < n && (isWordChar(row.cells[size_t(to)].ch) || row.cells[size_t(to)].width == 0))
        ++to;
    m_selection = std::make_pair(GridPos{pos.line, from}, GridPos{pos.line, to});
    noteSelectedText(*grid);
}

void TerminalWidget::selectLineAt(const GridPos& pos)
{
    // The line's whole width, ending at column 0 of the next line.
    m_selection = std::make_pair(GridPos{pos.line, 0}, GridPos{pos.line + 1, 0});
    auto grid = emulator();
    noteSelectedText(*grid);
}

QString TerminalWidget::linkAt(int64_t line, int column) const
{
    auto grid = emulator();
    const TerminalEmulator& e = *grid;
    const int lineIndex = lineIndexIn(e, line);
    if (lineIndex < 0)
        return {};
    const TerminalRow& row = e.line(lineIndex);
    if (column >= int(row.cells.size()))
        return {};
    const TerminalCell& under = row.cells[size_t(column)];
    // What the user cannot see is no link: concealed text shows as blanks, and a
    // click on blank space must not open an address hidden there.
    if (under.attrs & TerminalAttr::Invisible)
        return {};
    if (under.link)
        return e.linkTarget(under.link);

    // A URL in the text: look at the whole logical line, across wrapped rows.
    int first = lineIndex;
    // The logical line starts after the last earlier row that did not wrap.
    while (first > 0 && e.line(first - 1).wrapped)
        --first;
    int last = lineIndex;
    while (last + 1 < e.lineCount() && e.line(last).wrapped)
        ++last;
    QString text;
    int target = -1;
    for (int i = first; i <= last; ++i) {
        const TerminalRow& r = e.line(i);
        for (int c = 0; c < int(r.cells.size()); ++c) {
            const TerminalCell& cell = r.cells[size_t(c)];
            if (cell.width == 0)
                continue;
            // target is the clicked cell's offset in the text; a click on the right half of a wide
            // character (skipped above) maps to its left half.
            if (i == lineIndex && (c == column || (c + 1 == column && cell.width == 2)))
                target = int(text.size());
            // Concealed text reads as the blanks it shows, so it neither makes an
            // address nor lengthens one beside it.
            char32_t ch = cell.ch && !(cell.attrs & TerminalAttr::Invisible) ? cell.ch : U' ';
            text += QString::fromUcs4(&ch, 1);
        }
    }
    if (target < 0)
        return {};
    // A column with no cell behind it in the text leaves target at -1 and finds no URL.
    return TerminalText::urlAt(text, target);
}
