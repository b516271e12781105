#include "OVTerminal/Display/TerminalWidget.h"

#include "OVTerminal/Display/TerminalBoxDrawing.h"
#include "OVTerminal/Engine/TerminalText.h"
#include "OVL10n/L10n.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QMenu>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int FrameInterval = 16;  // ms: at most one repaint per frame
constexpr int WheelLines = 3;

uint8_t modifiersOf(Qt::KeyboardModifiers mods)
{
    uint8_t m = VTModifier::None;
    if (mods & Qt::ShiftModifier)
        m |= VTModifier::Shift;
    if (mods & Qt::AltModifier)
        m |= VTModifier::Alt;
    if (mods & Qt::ControlModifier)
        m |= VTModifier::Ctrl;
    return m;
}

VTKey keyOf(int key, bool keypad)
{
    if (keypad) {
        switch (key) {
        case Qt::Key_0:
            return vtKeypadDigit(0);
        case Qt::Key_1:
            return vtKeypadDigit(1);
        case Qt::Key_2:
            return vtKeypadDigit(2);
        case Qt::Key_3:
            return vtKeypadDigit(3);
        case Qt::Key_4:
            return vtKeypadDigit(4);
        case Qt::Key_5:
            return vtKeypadDigit(5);
        case Qt::Key_6:
            return vtKeypadDigit(6);
        case Qt::Key_7:
            return vtKeypadDigit(7);
        case Qt::Key_8:
            return vtKeypadDigit(8);
        case Qt::Key_9:
            return vtKeypadDigit(9);
        case Qt::Key_Asterisk:
            return VTKey::KeypadMultiply;
        case Qt::Key_Plus:
            return VTKey::KeypadPlus;
        case Qt::Key_Comma:
            return VTKey::KeypadComma;
        case Qt::Key_Minus:
            return VTKey::KeypadMinus;
        case Qt::Key_Period:
            return VTKey::KeypadPeriod;
        case Qt::Key_Slash:
            return VTKey::KeypadDivide;
        case Qt::Key_Enter:
            return VTKey::KeypadEnter;
        case Qt::Key_Equal:
            return VTKey::KeypadEqual;
        default:
            break;
        }
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VTKey::Enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VTKey::Tab;
    case Qt::Key_Backspace:
        return VTKey::Backspace;
    case Qt::Key_Escape:
        return VTKey::Escape;
    case Qt::Key_Up:
        return VTKey::Up;
    case Qt::Key_Down:
        return VTKey::Down;
    case Qt::Key_Left:
        return VTKey::Left;
    case Qt::Key_Right:
        return VTKey::Right;
    case Qt::Key_Insert:
        return VTKey::Insert;
    case Qt::Key_Delete:
        return VTKey::Delete;
    case Qt::Key_Home:
        return VTKey::Home;
    case Qt::Key_End:
        return VTKey::End;
    case Qt::Key_PageUp:
        return VTKey::PageUp;
    case Qt::Key_PageDown:
        return VTKey::PageDown;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return vtFunctionKey(key - Qt::Key_F1 + 1);
    return VTKey::None;
}

bool isWordChar(char32_t c)
{
    if (c == 0 || c == ' ' || c == '\t')
        return false;
    static const std::u32string separators = U"\"'`()[]{}<>|;,";
    return separators.find(c) == std::u32string::npos;
}

}  // namespace

TerminalWidget::TerminalWidget(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);

    // The output thread only posts: its reports are delivered here, on the GUI thread.
    m_output = std::make_unique<TerminalOutputThread>(25, 80, static_cast<TerminalEmulatorClient*>(this), [this] {
        QMetaObject::invokeMethod(
            this, [this] { m_output->drain(); }, Qt::QueuedConnection);
    });
    m_output->setRoomCallback([this] { outputRoom(); });

    // The standard 256-colour table: 16 theme colours, the 6x6x6 cube, 24 greys.
    static const int cube[6] = {0, 95, 135, 175, 215, 255};
    for (int i = 0; i < 216; ++i)
        m_palette[size_t(16 + i)] = QColor(cube[i / 36], cube[(i / 6) % 6], cube[i % 6]);
    for (int i = 0; i < 24; ++i)
        m_palette[size_t(232 + i)] = QColor(8 + 10 * i, 8 + 10 * i, 8 + 10 * i);
    static const QRgb xterm16[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
                                     0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    for (int i = 0; i < 16; ++i)
        m_palette[size_t(i)] = QColor(xterm16[i]);

    // Where in the scrollback the view is; the program's full-screen mode has none.
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setCursor(Qt::ArrowCursor);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    m_scrollBar->setRange(0, 0);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_syncingScrollBar)
            return;
        scrollLines(viewTop() - value);
    });

    m_frameTimer = new QTimer(this);
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    connect(m_frameTimer, &QTimer::timeout, this, &TerminalWidget::renderFrame);
    m_lastFrame.start();

    m_blinkTimer = new QTimer(this);
    int flash = QGuiApplication::styleHints()->cursorFlashTime();
    m_blinkTimer->setInterval(flash > 0 ? flash / 2 : 530);
    connect(m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkOn = !m_blinkOn;
        int row = m_shown.cursorRow;
        update(QRect(0, row * m_cellHeight, width(), m_cellHeight));
    });

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setWeight(QFont::Normal);
    setTerminalFont(font);
    refreshShown();
}

TerminalWidget::~TerminalWidget()
{
    // The emulator calls back into this object; stop it before the members go.
    m_output.reset();
}

TerminalGridAccess TerminalWidget::emulator() const
{
    return TerminalGridAccess(m_output->lock(), m_output->emulator());
}

bool TerminalWidget::isAlternateScreen() const
{
    auto grid = m_output->lock();
    return m_output->emulator().isAlternateScreen();
}

template <typename F>
void TerminalWidget::changeGrid(F&& f)
{
    {
        auto grid = m_output->lock();
        f(m_output->emulator());
        copyShown(m_output->emulator(), nullptr);
    }
    m_output->drain();
}

void TerminalWidget::feed(const QByteArray& bytes)
{
    m_output->write(bytes);
    // Parsed at once unless output waits: what callers ask next sees it.
    refreshShown();
}

void TerminalWidget::setTerminalFont(const QFont& font)
{
    m_face = TerminalFace::forFont(font);
    m_cellWidth = m_face->cellWidth();
    m_cellHeight = m_face->cellHeight();
    m_ascent = m_face->ascent();
    updateGridSize();
    update();
}

void TerminalWidget::setAnsiColors(const std::array<QColor, 16>& colors)
{
    for (size_t i = 0; i < 16; ++i)
        m_palette[i] = colors[i];
    update();
}

void TerminalWidget::setDefaultColors(const QColor& foreground, const QColor& background)
{
    m_defaultFg = foreground;
    m_defaultBg = background;
    update();
}

void TerminalWidget::setCaretColor(const QColor& color)
{
    m_caretColor = color;
    update();
}

int TerminalWidget::gridWidth() const
{
    // The scroll bar's room is kept on the alternate screen too, so switching screens
    // never resizes the terminal.
    return std::max(0, width() - m_scrollBar->sizeHint().width());
}

void TerminalWidget::syncScrollBar()
{
    const bool alt = m_shown.alternateScreen;
    m_scrollBar->setVisible(!alt);
    if (alt)
        return;
    m_syncingScrollBar = true;
    const int count = m_shown.scrollbackCount;
    m_scrollBar->setRange(0, count);
    m_scrollBar->setPageStep(m_shown.rows);
    m_scrollBar->setValue(viewTop());
    m_syncingScrollBar = false;
}

void TerminalWidget::updateGridSize()
{
    const int barWidth = m_scrollBar->sizeHint().width();
    m_scrollBar->setGeometry(width() - barWidth, 0, barWidth, height());
    int columns = std::max(1, gridWidth() / m_cellWidth);
    int rows = std::max(1, height() / m_cellHeight);
    if (columns == this->columns() && rows == this->rows())
        return;
    // Reflow renumbers the lines: the view follows the end again.
    m_viewTopLine.reset();
    changeGrid([&](TerminalEmulator& e) { e.resize(rows, columns); });
    clearSelection();
    syncScrollBar();
    update();
    if (m_delegate)
        m_delegate->terminalSizeChanged(columns, rows);
}

void TerminalWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateGridSize();
}

// ---- drawing -------------------------------------------------------------------

void TerminalWidget::emulatorDamaged()
{
    scheduleFrame();
}

void TerminalWidget::scheduleFrame()
{
    if (m_frameTimer->isActive())
        return;
    // Never a zero interval: Qt runs those only when the event loop is idle, which it
    // is not while output floods in.
    qint64 since = m_lastFrame.elapsed();
    m_frameTimer->start(since >= FrameInterval - 1 ? 1 : int(FrameInterval - since));
}

void TerminalWidget::renderFrame()
{
    m_lastFrame.restart();
    std::vector<uint8_t> dirty;
    bool scrolled = false;
    bool damaged = false;
    {
        // The lock is held for the copy only, never while painting.
        auto grid = m_output->lock();
        const TerminalEmulator& e = m_output->emulator();
        damaged = m_output->emulator().takeDamage(dirty, scrolled);
        // Keep a scrolled-back view on its lines unless they fell out of the scrollback.
        if (m_viewTopLine && lineIndexIn(e, *m_viewTopLine) < 0)
            m_viewTopLine = int64_t(e.firstLineNumber());
        copyShown(e, damaged && !scrolled && !m_viewTopLine ? &dirty : nullptr);
    }
    if (!damaged) {
        // Modes and the cursor may have changed all the same.
        syncScrollBar();
        return;
    }
    QRegion region;
    if (scrolled || m_viewTopLine) {
        region = rect();
    } else {
        for (size_t r = 0; r < dirty.size(); ++r)
            if (dirty[r])
                region += QRect(0, int(r) * m_cellHeight, width(), m_cellHeight);
    }
    // Painted now rather than queued: under a flood of output the event loop is busy
    // with the terminal and a queued update could wait for many frames.
    syncScrollBar();
    if (isVisible())
        repaint(region);
    else
        update(region);
}

void TerminalWidget::copyShown(const TerminalEmulator& e, const std::vector<uint8_t>* dirty)
{
    Shown& s = m_shown;
    const int top = viewTopIn(e);
    const int count = std::max(0, std::min(e.rows(), e.lineCount() - top));
    // Rows that changed are enough while the same lines stand in the same places.
    const bool same = dirty && s.top == top && s.firstLineNumber == e.firstLineNumber()
                      && s.lines.size() == size_t(count) && s.columns == e.columns()
                      && s.alternateScreen == e.isAlternateScreen() && dirty->size() >= size_t(count);
    if (!m_shownLinesDropped) {
        s.lines.resize(size_t(count));
        for (int r = 0; r < count; ++r) {
            if (!same || (*dirty)[size_t(r)])
                s.lines[size_t(r)] = e.line(top + r);
        }
    }
    s.rows = e.rows();
    s.columns = e.columns();
    s.scrollbackCount = e.scrollbackCount();
    s.firstLineNumber = e.firstLineNumber();
    s.top = top;
    s.cursorRow = e.cursorRow();
    s.cursorColumn = e.cursorColumn();
    s.cursorVisible = e.cursorVisible();
    s.cursorBlinks = e.cursorBlinks();
    s.cursorShape = e.cursorShape();
    s.alternateScreen = e.isAlternateScreen();
    s.reverseVideo = e.reverseVideo();
    s.mouseMode = e.mouseMode();
}

void TerminalWidget::refreshShown()
{
    auto grid = m_output->lock();
    copyShown(m_output->emulator(), nullptr);
}

int TerminalWidget::lineIndexIn(const TerminalEmulator& e, int64_t line)
{
    int64_t index = line - int64_t(e.firstLineNumber());
    if (index < 0 || index >= e.lineCount())
        return -1;
    return int(index);
}

int TerminalWidget::viewTopIn(const TerminalEmulator& e) const
{
    int bottomTop = e.scrollbackCount();
    if (!m_viewTopLine || e.isAlternateScreen())
        return bottomTop;
    int64_t index = *m_viewTopLine - int64_t(e.firstLineNumber());
    return int(std::clamp<int64_t>(index, 0, bottomTop));
}

int TerminalWidget::viewTop() const
{
    return m_shown.top;
}

int TerminalWidget::scrollOffset() const
{
    return m_shown.scrollbackCount - m_shown.top;
}

void TerminalWidget::scrollLines(int delta)
{
    if (m_shown.alternateScreen)
        return;
    {
        auto grid = m_output->lock();
        const TerminalEmulator& e = m_output->emulator();
        int top = std::clamp(viewTopIn(e) - delta, 0, e.scrollbackCount());
        if (top == e.scrollbackCount())
            m_viewTopLine.reset();
        else
            m_viewTopLine = int64_t(e.firstLineNumber()) + top;
        copyShown(e, nullptr);
    }
    syncScrollBar();
    update();
}

void TerminalWidget::scrollToBottom()
{
    if (!m_viewTopLine)
        return;
    m_viewTopLine.reset();
    refreshShown();
    syncScrollBar();
    update();
}

QColor TerminalWidget::resolve(uint32_t color, bool foreground) const
{
    if (TerminalColor::isIndexed(color))
        return m_palette[color & 0xFF];
    if (TerminalColor::isRGB(color))
        return QColor::fromRgb(QRgb(color & 0xFFFFFF));
    return foreground ? m_defaultFg : m_defaultBg;
}

bool TerminalWidget::isSelected(int64_t line, int column) const
{
    if (!hasSelection())
        return false;
    GridPos a = std::min(m_selection->first, m_selection->second);
    GridPos b = std::max(m_selection->first, m_selection->second);
    GridPos p{line, column};
    return !(p < a) && p < b;
}

void TerminalWidget::drawLine(QPainter& painter, const TerminalRow& row, int64_t absLine, int y)
{
    const int count = std::min<int>(int(row.cells.size()), m_shown.columns);
    const bool reverse = m_shown.reverseVideo;
    const QColor selectionBg = palette().color(QPalette::Highlight);
    const QColor selectionFg = palette().color(QPalette::HighlightedText);

    struct Look {
        QColor fg, bg;
    };
    auto lookOf = [&](int column) {
        const TerminalCell& cell = row.cells[size_t(column)];
        Look look{resolve(cell.fg, true), resolve(cell.bg, false)};
        if (bool(cell.attrs & TerminalAttr::Inverse) != reverse)
            std::swap(look.fg, look.bg);
        if (isSelected(absLine, column))
            look = {selectionFg, selectionBg};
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
        if (looks[size_t(c)].bg != m_defaultBg || reverse)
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
            if (cell.width == 0 || cell.ch == 0 || cell.ch == ' ')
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
        if (first.attrs & (TerminalAttr::Underline | TerminalAttr::DoubleUnderline | TerminalAttr::Strike)
            || first.link) {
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
    if (column < int(line.cells.size()) && line.cells[size_t(column)].ch) {
        const TerminalCell& c = line.cells[size_t(column)];
        int style = ((c.attrs & TerminalAttr::Bold) ? 1 : 0) | ((c.attrs & TerminalAttr::Italic) ? 2 : 0);
        char32_t ch = c.ch;
        painter.setFont(m_face->styleFont(style));
        painter.setPen(m_defaultBg);
        painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, QString::fromUcs4(&ch, 1));
    }
}

void TerminalWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownLinesDropped) {
        m_shownLinesDropped = false;
        refreshShown();
    }
}

void TerminalWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window comes back as it was; a tab sent to the background may
    // stay there for hours.
    if (!event->spontaneous()) {
        m_shownLinesDropped = true;
        std::vector<TerminalRow>().swap(m_shown.lines);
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
    const QColor bg = m_shown.reverseVideo ? m_defaultFg : m_defaultBg;
    painter.fillRect(event->rect(), bg);
    const int64_t topLine = int64_t(m_shown.firstLineNumber) + m_shown.top;
    int first = std::max(0, event->rect().top() / m_cellHeight);
    int last = std::min(int(m_shown.lines.size()) - 1, event->rect().bottom() / m_cellHeight);
    for (int r = first; r <= last; ++r)
        drawLine(painter, m_shown.lines[size_t(r)], topLine + r, r * m_cellHeight);
    drawCaret(painter);
}

// ---- keyboard ------------------------------------------------------------------

bool TerminalWidget::focusNextPrevChild(bool)
{
    return false;
}

void TerminalWidget::keyPressEvent(QKeyEvent* event)
{
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    // The terminal's own chords; everything else goes to the program.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_C) {
        copy();
        return;
    }
    if ((mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_V)
        || (mods == Qt::ShiftModifier && key == Qt::Key_Insert)) {
        paste();
        return;
    }
    if (mods == Qt::ShiftModifier && !m_shown.alternateScreen) {
        switch (key) {
        case Qt::Key_PageUp:
            scrollLines(std::max(1, rows() - 1));
            return;
        case Qt::Key_PageDown:
            scrollLines(-std::max(1, rows() - 1));
            return;
        case Qt::Key_Home:
            scrollLines(m_shown.scrollbackCount);
            return;
        case Qt::Key_End:
            scrollToBottom();
            return;
        default:
            break;
        }
    }
    sendKey(event);
}

void TerminalWidget::sendKey(QKeyEvent* event)
{
    bool sent = false;
    changeGrid([&](TerminalEmulator& emulator) {
        const auto qmods = event->modifiers();
        const uint8_t mod = modifiersOf(qmods);
        const int key = event->key();

        VTKey vkey = keyOf(key, qmods & Qt::KeypadModifier);
        if (vkey != VTKey::None) {
            if (key == Qt::Key_Backtab)
                emulator.sendKey(vkey, uint8_t(mod | VTModifier::Shift));
            else
                emulator.sendKey(vkey, mod);
            sent = true;
        } else if ((qmods & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
            emulator.sendCharacter(char32_t('a' + (key - Qt::Key_A)), uint8_t(mod & ~VTModifier::Shift));
            sent = true;
        } else if (!event->text().isEmpty()) {
            const QString text = event->text();
            const uint8_t textMod = mod & VTModifier::Alt;
            for (char32_t cp : text.toUcs4()) {
                if (cp < 0x20 || cp == 0x7F) {
                    // Control characters the layout produced itself (Ctrl+[, Ctrl+\ ...).
                    QByteArray bytes;
                    if (textMod & VTModifier::Alt)
                        bytes.append('\x1b');
                    bytes.append(char(cp));
                    m_output->reportOutput(bytes);
                } else {
                    emulator.sendCharacter(cp, textMod);
                }
            }
            sent = true;
        } else if ((qmods & Qt::ControlModifier) && key == Qt::Key_Space) {
            emulator.sendCharacter(U' ', mod);
            sent = true;
        }
    });
    if (sent) {
        event->accept();
        scrollToBottom();
        resetBlink();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void TerminalWidget::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    if (!commit.isEmpty()) {
        changeGrid([&](TerminalEmulator& e) {
            for (char32_t cp : commit.toUcs4())
                e.sendCharacter(cp, VTModifier::None);
        });
        scrollToBottom();
    }
    event->accept();
}

QVariant TerminalWidget::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle)
        return QRect(m_shown.cursorColumn * m_cellWidth, m_shown.cursorRow * m_cellHeight, m_cellWidth, m_cellHeight);
    if (query == Qt::ImFont)
        return m_face->font();
    return QWidget::inputMethodQuery(query);
}

void TerminalWidget::resetBlink()
{
    m_blinkOn = true;
    if (hasFocus() && m_shown.cursorBlinks)
        m_blinkTimer->start();
    int row = m_shown.cursorRow;
    update(QRect(0, row * m_cellHeight, width(), m_cellHeight));
}

void TerminalWidget::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    changeGrid([](TerminalEmulator& e) { e.sendFocus(true); });
    resetBlink();
}

void TerminalWidget::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    changeGrid([](TerminalEmulator& e) { e.sendFocus(false); });
    m_blinkTimer->stop();
    m_blinkOn = true;
    update();
}

// ---- paste, selection and copy -------------------------------------------------

void TerminalWidget::pasteText(const QString& text)
{
    if (text.isEmpty())
        return;
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    t.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    changeGrid([&](TerminalEmulator& e) {
        if (e.bracketedPaste()) {
            // Nothing in the pasted text may end the bracket and run the rest as typed keys.
            t = TerminalText::withoutEscapes(t);
            e.startPaste();
            m_output->reportOutput(t.toUtf8());
            e.endPaste();
        } else {
            m_output->reportOutput(t.toUtf8());
        }
    });
    scrollToBottom();
}

void TerminalWidget::paste()
{
    pasteText(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
}

void TerminalWidget::pasteSelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        pasteText(clipboard->text(QClipboard::Selection));
}

void TerminalWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // A program that reads the mouse gets the right button; Shift brings the menu back.
    if (event->reason() == QContextMenuEvent::Mouse && mouseReporting(event->modifiers()))
        return;
    QMenu menu(this);
    QAction* copyAction = menu.addAction(L(QStringLiteral("Copy")), this, &TerminalWidget::copy);
    copyAction->setEnabled(hasSelection());
    QAction* pasteAction = menu.addAction(L(QStringLiteral("Paste")), this, &TerminalWidget::paste);
    pasteAction->setEnabled(!QGuiApplication::clipboard()->text(QClipboard::Clipboard).isEmpty());
    menu.addSeparator();
    menu.addAction(L(QStringLiteral("Select All")), this, &TerminalWidget::selectAll);
    menu.exec(event->globalPos());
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
    update();
}

void TerminalWidget::selectAll()
{
    int64_t first = int64_t(m_shown.firstLineNumber);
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
        if (index < 0)
            continue;
        int from = line == a.line ? a.column : 0;
        int to = line == b.line ? b.column : -1;
        if (line == b.line && to == 0)
            break;
        out += grid->lineText(index, from, to);
        bool wrapped = grid->line(index).wrapped;
        if (line != b.line && !wrapped)
            out += QLatin1Char('\n');
    }
    return out;
}

void TerminalWidget::finishSelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

TerminalWidget::GridPos TerminalWidget::gridPosAt(const QPoint& point, bool clampToCell) const
{
    // Where the user pointed: on the lines the last frame showed.
    int row = std::clamp(point.y() / m_cellHeight, 0, std::max(m_shown.rows, 1) - 1);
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
    if (!isWordChar(row.cells[size_t(from)].ch))
        return;
    while (from > 0 && (isWordChar(row.cells[size_t(from) - 1].ch) || row.cells[size_t(from) - 1].width == 0))
        --from;
    while (to < n && (isWordChar(row.cells[size_t(to)].ch) || row.cells[size_t(to)].width == 0))
        ++to;
    m_selection = std::make_pair(GridPos{pos.line, from}, GridPos{pos.line, to});
}

void TerminalWidget::selectLineAt(const GridPos& pos)
{
    m_selection = std::make_pair(GridPos{pos.line, 0}, GridPos{pos.line + 1, 0});
}

QString TerminalWidget::linkAt(int64_t line, int column) const
{
    auto grid = emulator();
    const TerminalEmulator& e = *grid;
    const int lineIndex = lineIndexIn(e, line);
    if (lineIndex < 0)
        return {};
    const TerminalRow& row = e.line(lineIndex);
    if (column < int(row.cells.size()) && row.cells[size_t(column)].link)
        return e.linkTarget(row.cells[size_t(column)].link);

    // A URL in the text: look at the whole logical line, across wrapped rows.
    int first = lineIndex;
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
            if (i == lineIndex && (c == column || (c + 1 == column && cell.width == 2)))
                target = int(text.size());
            char32_t ch = cell.ch ? cell.ch : U' ';
            text += QString::fromUcs4(&ch, 1);
        }
    }
    if (target < 0)
        return {};
    return TerminalText::urlAt(text, target);
}

bool TerminalWidget::mouseReporting(Qt::KeyboardModifiers mods) const
{
    // Shift keeps selection with the mouse even while a program reads it.
    return m_shown.mouseMode != TerminalEmulator::MouseMode::None && !(mods & Qt::ShiftModifier);
}

void TerminalWidget::reportMouse(QMouseEvent* event, bool pressed, bool release)
{
    QPoint p = event->position().toPoint();
    int row = std::clamp(p.y() / m_cellHeight, 0, rows() - 1);
    int column = std::clamp(p.x() / m_cellWidth, 0, columns() - 1);
    const uint8_t mod = modifiersOf(event->modifiers());
    changeGrid([&](TerminalEmulator& e) {
        e.sendMouseMove(row, column, mod);
        if (pressed || release) {
            int button = event->button() == Qt::LeftButton     ? 1
                         : event->button() == Qt::MiddleButton ? 2
                         : event->button() == Qt::RightButton  ? 3
                                                               : 0;
            if (button)
                e.sendMouseButton(button, pressed, mod);
        }
    });
}

void TerminalWidget::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    if ((event->modifiers() & Qt::ControlModifier) && event->button() == Qt::LeftButton) {
        GridPos pos = gridPosAt(p);
        QString link = linkAt(pos.line, pos.column);
        if (!link.isEmpty()) {
            if (m_delegate)
                m_delegate->terminalOpenLink(link);
            return;
        }
    }
    if (mouseReporting(event->modifiers())) {
        reportMouse(event, true, false);
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        pasteSelection();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;

    // A press soon after a double click at the same place is the third click of a
    // triple click and selects the line.
    bool near = (p - m_lastClickPos).manhattanLength() < QApplication::startDragDistance() * 2;
    bool triple = m_lastClick.isValid() && near
                  && m_lastClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
    m_lastClick.invalidate();
    m_lastClickPos = p;

    GridPos pos = gridPosAt(p);
    if (triple) {
        m_clickCount = 3;
        selectLineAt(pos);
    } else {
        m_clickCount = 1;
        GridPos start = gridPosAt(p, false);
        m_selection = std::make_pair(start, start);
    }
    m_selecting = true;
    update();
}

void TerminalWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || mouseReporting(event->modifiers())
        || (event->modifiers() & Qt::ControlModifier)) {
        mousePressEvent(event);
        return;
    }
    m_clickCount = 2;
    m_lastClick.restart();
    m_lastClickPos = event->position().toPoint();
    selectWordAt(gridPosAt(m_lastClickPos));
    m_selecting = true;
    update();
}

void TerminalWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (mouseReporting(event->modifiers()) && !m_selecting) {
        auto mode = m_shown.mouseMode;
        if (mode == TerminalEmulator::MouseMode::Move
            || (mode == TerminalEmulator::MouseMode::Drag && event->buttons() != Qt::NoButton))
            reportMouse(event, false, false);
        return;
    }
    if (!(event->modifiers() & Qt::ControlModifier))
        setCursor(Qt::IBeamCursor);
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    if (p.y() < 0)
        scrollLines(1);
    else if (p.y() >= height())
        scrollLines(-1);
    GridPos pos = gridPosAt(p, false);
    if (m_clickCount == 1) {
        m_selection->second = pos;
    } else {
        // Word and line selections grow by whole words or lines.
        GridPos anchorStart = std::min(m_selection->first, m_selection->second);
        if (m_clickCount == 3)
            m_selection = std::make_pair(GridPos{std::min(anchorStart.line, pos.line), 0},
                                         GridPos{std::max(anchorStart.line, pos.line) + 1, 0});
        else
            m_selection->second = pos;
    }
    update();
}

void TerminalWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_selecting = false;
        finishSelection();
        return;
    }
    if (mouseReporting(event->modifiers()))
        reportMouse(event, false, true);
}

void TerminalWidget::wheelEvent(QWheelEvent* event)
{
    int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->accept();
        return;
    }
    if (m_shown.mouseMode != TerminalEmulator::MouseMode::None && !(event->modifiers() & Qt::ShiftModifier)) {
        QPoint p = event->position().toPoint();
        const uint8_t mod = modifiersOf(event->modifiers());
        changeGrid([&](TerminalEmulator& e) {
            e.sendMouseMove(std::clamp(p.y() / m_cellHeight, 0, rows() - 1),
                            std::clamp(p.x() / m_cellWidth, 0, columns() - 1), mod);
            for (int i = 0; i < std::abs(steps); ++i) {
                e.sendMouseButton(steps > 0 ? 4 : 5, true, mod);
                e.sendMouseButton(steps > 0 ? 4 : 5, false, mod);
            }
        });
    } else if (m_shown.alternateScreen) {
        // Full-screen programs without mouse support scroll with the arrow keys.
        changeGrid([&](TerminalEmulator& e) {
            for (int i = 0; i < std::abs(steps) * WheelLines; ++i)
                e.sendKey(steps > 0 ? VTKey::Up : VTKey::Down, VTModifier::None);
        });
    } else {
        scrollLines(steps * WheelLines);
    }
    event->accept();
}

// ---- reports from the emulator -------------------------------------------------

void TerminalWidget::emulatorOutput(const char* bytes, size_t length)
{
    if (m_delegate && length)
        m_delegate->terminalSend(QByteArray(bytes, qsizetype(length)));
}

void TerminalWidget::emulatorReply(const char* bytes, size_t length)
{
    if (m_delegate && length)
        m_delegate->terminalReply(QByteArray(bytes, qsizetype(length)));
}

void TerminalWidget::emulatorTitleChanged(const QString& title)
{
    if (m_delegate)
        m_delegate->terminalTitleChanged(title);
}

void TerminalWidget::emulatorDirectoryChanged(const QString& report)
{
    if (m_delegate)
        m_delegate->terminalDirectoryChanged(report);
}

void TerminalWidget::emulatorBell()
{
    if (m_delegate)
        m_delegate->terminalBell();
}

void TerminalWidget::emulatorClipboardCopy(const QByteArray& bytes)
{
    if (m_delegate)
        m_delegate->terminalClipboardCopy(bytes);
}

void TerminalWidget::emulatorClipboardRead()
{
    if (!m_delegate)
        return;
    std::optional<QByteArray> answer = m_delegate->terminalClipboardRead();
    if (!answer)
        return;
    QByteArray reply = "\x1b]52;c;" + answer->toBase64() + "\x1b\\";
    emulatorOutput(reply.constData(), size_t(reply.size()));
}

void TerminalWidget::emulatorAlternateScreenChanged(bool)
{
    m_viewTopLine.reset();
    m_selection.reset();
    m_selecting = false;
    refreshShown();
    syncScrollBar();
}
