#include "OVTerminal/Display/TerminalWidget.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHideEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int FrameInterval = 16;  // ms: at most one repaint per frame

}  // namespace

TerminalWidget::TerminalWidget(TerminalSession& session, QWidget* parent)
    : QWidget(parent), m_session(&session), m_output(&session.output())
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    m_session->setDisplay(this);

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
    m_session->setDisplay(nullptr);
}

TerminalWidget* TerminalWidget::of(const TerminalSession& session)
{
    return static_cast<TerminalWidget*>(session.display());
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
    const QColor margin = marginColor();
    m_defaultFg = foreground;
    m_defaultBg = background;
    update();
    if (marginColor() != margin)
        emit marginColorChanged();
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
    m_session->syncWindowSize();
    emit gridSizeChanged(columns, rows);
}

void TerminalWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateGridSize();
}

void TerminalWidget::sessionDamaged()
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
    bool selectionGone = false;
    {
        // The lock is held for the copy only, never while painting.
        auto grid = m_output->lock();
        const TerminalEmulator& e = m_output->emulator();
        damaged = m_output->emulator().takeDamage(dirty, scrolled);
        // While output flows, this frame's successor picks up what comes; a frame that
        // finds nothing lets the next output wake the GUI thread again.
        if (!damaged)
            m_output->damageSettled();
        selectionGone = hasSelection() && !selectionStillStands(e, damaged);
        // Keep a scrolled-back view on its lines unless they fell out of the scrollback.
        if (m_viewTopLine && lineIndexIn(e, *m_viewTopLine) < 0)
            m_viewTopLine = int64_t(e.firstLineNumber());
        copyShown(e, damaged && !scrolled && !m_viewTopLine ? &dirty : nullptr);
    }
    if (selectionGone)
        clearSelection();
    announceMarginChange();
    if (!damaged) {
        // Modes and the cursor may have changed all the same.
        syncScrollBar();
        return;
    }
    syncScrollBar();
    // The scroll bar lies over the right edge and repaints itself when it changes: a
    // region across it would repaint it with every frame of a flood as well.
    const int paintWidth = m_scrollBar->isHidden() ? width() : gridWidth();
    QRegion region;
    if (scrolled || m_viewTopLine) {
        region = QRect(0, 0, paintWidth, height());
    } else {
        for (size_t r = 0; r < dirty.size(); ++r)
            if (dirty[r])
                region += QRect(0, int(r) * m_cellHeight, paintWidth, m_cellHeight);
    }
    // Painted now rather than queued: under a flood of output the event loop is busy
    // with the terminal and a queued update could wait for many frames.
    if (isVisible())
        repaint(region);
    else
        update(region);
    // Output that keeps coming is taken frame by frame, without a wake-up for each piece.
    scheduleFrame();
}

void TerminalWidget::copyShown(const TerminalEmulator& e, const std::vector<uint8_t>* dirty)
{
    Shown& s = m_shown;
    const QColor margin = marginColor();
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
    s.screenBackground = e.screenBackground();
    s.mouseMode = e.mouseMode();
    if (marginColor() != margin)
        m_marginChanged = true;
}

void TerminalWidget::refreshShown()
{
    {
        auto grid = m_output->lock();
        copyShown(m_output->emulator(), nullptr);
    }
    announceMarginChange();
}

void TerminalWidget::announceMarginChange()
{
    if (!m_marginChanged)
        return;
    m_marginChanged = false;
    update();
    emit marginColorChanged();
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

void TerminalWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_session->setShown(true);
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
        m_session->setShown(false);
        m_shownLinesDropped = true;
        std::vector<TerminalRow>().swap(m_shown.lines);
    }
}

void TerminalWidget::sessionBell()
{
    emit bellRang();
}

void TerminalWidget::sessionClipboardCopy(const QByteArray& bytes)
{
    emit clipboardCopyRequested(bytes);
}

std::optional<QByteArray> TerminalWidget::sessionClipboardRead()
{
    return m_clipboardRead ? m_clipboardRead() : std::nullopt;
}

void TerminalWidget::sessionAlternateScreenChanged(bool)
{
    m_viewTopLine.reset();
    m_selection.reset();
    m_selecting = false;
    refreshShown();
    syncScrollBar();
}
