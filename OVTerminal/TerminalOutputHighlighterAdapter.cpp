#include "OVTerminal/TerminalOutputHighlighterAdapter.h"

#include "OVTerminal/Engine/TerminalEmulator.h"

bool TerminalOutputHighlighterAdapter::resume(const TerminalEmulator& terminal)
{
    if (!terminal.atGround())
        return false;
    const TerminalPen& pen = terminal.pen();
    // The line so far: what stands before the cursor on its row.
    const int row = terminal.cursorRow();
    const int column = terminal.cursorColumn();
    QString line = terminal.lineText(terminal.scrollbackCount() + row, 0, column);
    // The text comes without its trailing blanks; the one right before the cursor
    // matters (an option is one only after white space).
    const TerminalRow& cells = terminal.screenRow(row);
    if (column > 0 && column <= int(cells.cells.size())
        && (cells.cells[size_t(column) - 1].ch == 0 || cells.cells[size_t(column) - 1].ch == U' '))
        line += QLatin1Char(' ');
    m_highlighter.resume(TerminalColor::isDefault(pen.fg), TerminalColor::isDefault(pen.bg),
                         (pen.attrs & TerminalAttr::Inverse) != 0, terminal.isAlternateScreen(), line);
    return true;
}
