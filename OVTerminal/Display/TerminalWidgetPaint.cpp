#include "OVTerminal/Display/TerminalWidget.h"

#include "OVTerminal/Display/TerminalBoxDrawing.h"
#include "OVTerminal/Display/TerminalContrast.h"

#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <optional>

QColor TerminalWidget::resolve(uint32_t color, bool foreground) const
{
    return resolve(color, foreground, m_shown.reverseVideo);
}

QColor TerminalWidget::resolve(uint32_t color, bool foreground, bool reverseVideo) const
{
    if (TerminalColor::isIndexed(color)) {
        uint32_t index = color & 0xFF;
        // Reverse video for the whole screen swaps black and white (0 and 7) and their
        // bright forms (8 and 15) too, as in xterm: black text stays readable on the
        // screen turned light. The other colours keep theirs.
        if (reverseVideo && index < 16 && (index & 7) % 7 == 0)
            index ^= 7;
        return m_palette[index];
    }
    if (TerminalColor::isRGB(color))
        return QColor::fromRgb(QRgb(color & 0xFFFFFF));
    // The default colours change places under reverse video.
    return foreground != reverseVideo ? m_defaultFg : m_defaultBg;
}

QColor TerminalWidget::marginColor() const
{
    // What drawLine() shows for a blank cell of the screen's background.
    return resolve(m_shown.screenBackground, false);
}

void TerminalWidget::drawLine(QPainter& painter, const TerminalRow& row, int64_t absLine, int y)
{
    const int count = std::min<int>(int(row.cells.size()), m_shown.columns);
    const QColor painted = marginColor();  // what paintEvent() filled the rows with
    const QColor selectionBg = palette().color(QPalette::Highlight);
    const QColor selectionFg = palette().color(QPalette::HighlightedText);

    struct Look {
        QColor fg, bg;
    };
    // Under reverse video a cell's colours were chosen for the other
    // background: text keeps at least the contrast it has without reverse video
    // (the light theme's greys, bright colours on the screen turned light).
    // Neighbouring cells mostly share their colours: the last answer is kept.
    struct Kept {
        uint32_t fg = 0, bg = 0;
        bool inverse = false;
        QColor shown;
    };
    std::optional<Kept> kept;
    auto readable = [&](const TerminalCell& cell, const Look& look) {
        const bool inverse = (cell.attrs & TerminalAttr::Inverse) != 0;
        if (kept && kept->fg == cell.fg && kept->bg == cell.bg && kept->inverse == inverse)
            return kept->shown;
        Look plain{resolve(cell.fg, true, false), resolve(cell.bg, false, false)};
        if (inverse)
            std::swap(plain.fg, plain.bg);
        const QColor shown = TerminalContrast::atLeast(look.fg, look.bg, TerminalContrast::ratio(plain.fg, plain.bg));
        kept = Kept{cell.fg, cell.bg, inverse, shown};
        return shown;
    };
    auto lookOf = [&](int column) {
        const TerminalCell& cell = row.cells[size_t(column)];
        Look look{resolve(cell.fg, true), resolve(cell.bg, false)};
        if (cell.attrs & TerminalAttr::Inverse)
            std::swap(look.fg, look.bg);
        if (m_shown.reverseVideo)
            look.fg = readable(cell, look);
        if (isSelected(absLine, column))
            look = {selectionFg, selectionBg};
        // Faint text: the colour halfway to what is behind it, so it shows in light
        // and dark themes alike.
        if (cell.attrs & TerminalAttr::Faint)
            look.fg = QColor((look.fg.red() + look.bg.red()) / 2, (look.fg.green() + look.bg.green()) / 2,
                             (look.fg.blue() + look.bg.blue()) / 2);
        return look;
    };

    // Backgrounds in runs of one colour.
    std::vector<Look> looks(size_t(std::max(count, 0)));
    for (int c = 0; c < count; ++c)
        looks[size_t(c)] = lookOf(c);
    for (int c = 0; c < count;) {
        int end = c + 1;
        while (end < count && looks[size_t(end)].bg == looks[size_t(c)].bg)
            ++end;
        if (looks[size_t(c)].bg != painted)
            painter.fillRect(QRect(c * m_cellWidth, y, (end - c) * m_cellWidth, m_cellHeight), looks[size_t(c)].bg);
        c = end;
    }

    // Text: runs of one style drawn as positioned glyphs; wide characters, combining
    // marks and characters the font lacks go through QPainter's font fallback.
    QList<quint32> glyphs;
    QList<QPointF> positions;
    for (int c = 0; c < count;) {
        const TerminalCell& first = row.cells[size_t(c)];
        int style = ((first.attrs & TerminalAttr::Bold) ? 1 : 0) | ((first.attrs & TerminalAttr::Italic) ? 2 : 0);
        QColor fg = looks[size_t(c)].fg;
        glyphs.clear();
        positions.clear();
        int end = c;
        for (; end < count; ++end) {
            const TerminalCell& cell = row.cells[size_t(end)];
            if (end > c && (!cell.sameStyle(first) || looks[size_t(end)].fg != fg))
                break;
            if (cell.width == 0 || cell.ch == 0 || cell.ch == ' ' || (cell.attrs & TerminalAttr::Invisible))
                continue;
            if (TerminalBoxDrawing::covers(cell.ch) && cell.width == 1 && !row.marksAt(end)) {
                TerminalBoxDrawing::draw(painter, QRect(end * m_cellWidth, y, m_cellWidth, m_cellHeight), cell.ch, fg);
                continue;
            }
            quint32 glyph = (cell.width == 1 && row.marks.empty()) ? m_face->glyphFor(style, cell.ch) : 0;
            if (glyph && !(style & 2) && m_tilesAlign) {
                // Italic glyphs lean out of their cells and are drawn as a run instead.
                painter.drawImage(QPoint(end * m_cellWidth, y),
                                  m_face->tile(style, glyph, fg, looks[size_t(end)].bg, m_tileRatio));
                continue;
            }
            if (glyph) {
                glyphs.append(glyph);
                positions.append(QPointF(end * m_cellWidth, y + m_ascent));
                continue;
            }
            painter.setFont(m_face->styleFont(style));
            painter.setPen(fg);
            QString text;
            char32_t ch = cell.ch;
            text = QString::fromUcs4(&ch, 1);
            if (const std::u32string* marks = row.marksAt(end))
                text += QString::fromUcs4(marks->data(), qsizetype(marks->size()));
            painter.drawText(QRect(end * m_cellWidth, y, cell.width * m_cellWidth, m_cellHeight),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, text);
        }
        if (!glyphs.isEmpty()) {
            QGlyphRun run;
            run.setRawFont(m_face->rawFont(style));
            run.setGlyphIndexes(glyphs);
            run.setPositions(positions);
            painter.setPen(fg);
            painter.drawGlyphRun(QPointF(0, 0), run);
        }
        // Invisible text has no lines either: nothing of it shows.
        if (!(first.attrs & TerminalAttr::Invisible)
            && (first.attrs & (TerminalAttr::Underline | TerminalAttr::DoubleUnderline | TerminalAttr::Strike)
                || first.link)) {
            painter.setPen(fg);
            int x0 = c * m_cellWidth, x1 = end * m_cellWidth - 1;
            int base = y + std::min(m_ascent + 1, m_cellHeight - 1);
            if (first.attrs & (TerminalAttr::Underline | TerminalAttr::DoubleUnderline) || first.link)
                painter.drawLine(x0, base, x1, base);
            if (first.attrs & TerminalAttr::DoubleUnderline)
                painter.drawLine(x0, base - 2, x1, base - 2);
            if (first.attrs & TerminalAttr::Strike)
                painter.drawLine(x0, y + m_cellHeight / 2, x1, y + m_cellHeight / 2);
        }
        c = end;
    }
}

void TerminalWidget::drawCaret(QPainter& painter)
{
    if (!m_shown.cursorVisible || m_viewTopLine)
        return;
    if (hasFocus() && m_shown.cursorBlinks && !m_blinkOn)
        return;
    int row = m_shown.cursorRow;
    int column = std::min(m_shown.cursorColumn, m_shown.columns - 1);
    // Following the end, the lines in view are the screen's rows.
    const size_t lineIndex = size_t(m_shown.scrollbackCount - m_shown.top + row);
    if (row < 0 || column < 0 || lineIndex >= m_shown.lines.size())
        return;
    const TerminalRow& line = m_shown.lines[lineIndex];
    int cellSpan = (column < int(line.cells.size()) && line.cells[size_t(column)].width == 2) ? 2 : 1;
    QRect cell(column * m_cellWidth, row * m_cellHeight, cellSpan * m_cellWidth, m_cellHeight);
    if (!hasFocus()) {
        painter.setPen(m_caretColor);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
        return;
    }
    switch (m_shown.cursorShape) {
    case TerminalEmulator::CursorShape::Underline:
        painter.fillRect(QRect(cell.left(), cell.bottom() - 1, cell.width(), 2), m_caretColor);
        return;
    case TerminalEmulator::CursorShape::Bar:
        painter.fillRect(QRect(cell.left(), cell.top(), 2, cell.height()), m_caretColor);
        return;
    case TerminalEmulator::CursorShape::Block:
        break;
    }
    painter.fillRect(cell, m_caretColor);
    if (column < int(line.cells.size()) && line.cells[size_t(column)].ch
        && !(line.cells[size_t(column)].attrs & TerminalAttr::Invisible)) {
        const TerminalCell& c = line.cells[size_t(column)];
        int style = ((c.attrs & TerminalAttr::Bold) ? 1 : 0) | ((c.attrs & TerminalAttr::Italic) ? 2 : 0);
        char32_t ch = c.ch;
        painter.setFont(m_face->styleFont(style));
        painter.setPen(m_defaultBg);
        painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, QString::fromUcs4(&ch, 1));
    }
}

void TerminalWidget::paintEvent(QPaintEvent* event)
{
    if (m_shownLinesDropped) {  // painted while hidden, as grab() does
        m_shownLinesDropped = false;
        refreshShown();
    }
    if (devicePixelRatioF() != m_tileRatio) {
        m_tileRatio = devicePixelRatioF();
        // At a fractional scale cells do not start on whole pixels, and copied tiles
        // would not line up the way directly drawn glyphs do.
        m_tilesAlign = m_tileRatio == std::floor(m_tileRatio);
    }
    QPainter painter(this);
    painter.fillRect(event->rect(), marginColor());
    const int64_t topLine = int64_t(m_shown.firstLineNumber) + m_shown.top;
    int first = std::max(0, event->rect().top() / m_cellHeight);
    int last = std::min(int(m_shown.lines.size()) - 1, event->rect().bottom() / m_cellHeight);
    for (int r = first; r <= last; ++r)
        drawLine(painter, m_shown.lines[size_t(r)], topLine + r, r * m_cellHeight);
    drawCaret(painter);
}
