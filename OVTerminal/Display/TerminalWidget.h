#pragma once

#include "OVTerminal/Engine/TerminalEmulator.h"
#include "OVTerminal/Display/TerminalFace.h"
#include "OVTerminal/Engine/TerminalOutputThread.h"
#include "OVTerminal/Engine/TerminalSession.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QScrollBar;
class QTimer;

// The grid as it stands, locked against the output thread for as long as this lives.
// GUI thread; hold it briefly and never across a call back into the terminal.
class TerminalGridAccess {
public:
    TerminalGridAccess(std::unique_lock<std::mutex> lock, const TerminalEmulator& emulator)
        : m_lock(std::move(lock)), m_emulator(&emulator)
    {
    }
    const TerminalEmulator* operator->() const { return m_emulator; }
    const TerminalEmulator& operator*() const { return *m_emulator; }

private:
    std::unique_lock<std::mutex> m_lock;
    const TerminalEmulator* m_emulator;
};

// The view of a TerminalSession: draws the cell grid of its emulator and turns keys,
// mouse and paste into bytes for the child, which the emulator encodes and the
// session writes to the pty. Output is parsed on the session's output thread; at most
// once per frame the widget copies the lines in view from the grid, under the grid's
// lock, and paints that copy without the lock. Selection, scrolling, search and
// resizing are the GUI thread's, under the lock. The session must outlive the widget.
class TerminalWidget : public QWidget, protected TerminalSessionDisplay {
    Q_OBJECT
public:
    explicit TerminalWidget(TerminalSession& session, QWidget* parent = nullptr);
    ~TerminalWidget() override;

    // The widget that shows `session`, or none (every display of a session is one).
    static TerminalWidget* of(const TerminalSession& session);
    TerminalSession& session() const { return *m_session; }

    // Asked when a program wants to read the clipboard (OSC 52); without a handler,
    // or when it gives nothing, no answer is sent.
    using ClipboardReadHandler = std::function<std::optional<QByteArray>()>;
    void setClipboardReadHandler(ClipboardReadHandler handler) { m_clipboardRead = std::move(handler); }

    // Text of our own for the terminal, escape sequences interpreted; after the output
    // handed over before it, at once when none waits.
    void feed(const QByteArray& bytes);
    void feedText(const QString& text) { feed(text.toUtf8()); }

    // Only the GUI thread changes the size, so these need no lock.
    int columns() const { return m_output->emulator().columns(); }
    int rows() const { return m_output->emulator().rows(); }
    TerminalGridAccess emulator() const;
    bool isAlternateScreen() const;

    void setTerminalFont(const QFont& font);
    QFont terminalFont() const { return m_face->font(); }
    QSize cellSize() const { return QSize(m_cellWidth, m_cellHeight); }

    // Palette entries 0 to 15; the rest of the 256 colours are the standard cube and greys.
    void setAnsiColors(const std::array<QColor, 16>& colors);
    QColor paletteColor(int index) const { return m_palette[size_t(index & 0xFF)]; }
    void setDefaultColors(const QColor& foreground, const QColor& background);
    QColor defaultForeground() const { return m_defaultFg; }
    QColor defaultBackground() const { return m_defaultBg; }
    void setCaretColor(const QColor& color);
    QColor caretColor() const { return m_caretColor; }
    // The colour around the cells (the strip the grid leaves and the margin of the
    // view's container): the background of the screen as a whole, as a blank cell
    // of it shows, so a screen filled with a colour, or in reverse video, has no
    // frame of the default background.
    QColor marginColor() const;

    // Sends text as pasted: line ends become CR; with bracketed paste on, the text is
    // wrapped in its markers and cannot end the bracket early.
    void pasteText(const QString& text);
    // Text between the selection's ends, wrapped lines joined.
    QString selectedText() const;
    bool hasSelection() const { return m_selection.has_value() && !(m_selection->first == m_selection->second); }
    void clearSelection();
    void selectAll();

    // Scrollback: lines the view is scrolled up from the bottom.
    int scrollOffset() const;
    void scrollLines(int delta);  // positive: further back
    void scrollToBottom();

    // The cell grid for the widget's current size (called on resize; callable before
    // the widget is first shown).
    void updateGridSize();

    QScrollBar* scrollBar() const { return m_scrollBar; }

public slots:
    void copy();
    virtual void paste();
    // The primary selection, pasted with the middle button.
    virtual void pasteSelection();

signals:
    void gridSizeChanged(int columns, int rows);
    // A hyperlink (OSC 8) or a URL found in the text was Ctrl+clicked.
    void linkActivated(const QString& link);
    void bellRang();
    // A program put bytes on the clipboard (OSC 52).
    void clipboardCopyRequested(const QByteArray& bytes);
    void marginColorChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool focusNextPrevChild(bool next) override;

    void sessionDamaged() override;
    void sessionAlternateScreenChanged(bool active) override;
    void sessionBell() override;
    void sessionClipboardCopy(const QByteArray& bytes) override;
    std::optional<QByteArray> sessionClipboardRead() override;

    // The link under a cell: the OSC 8 target, else a URL found in the text there.
    QString linkAt(int64_t line, int column) const;

private:
    struct GridPos {
        int64_t line = 0;  // absolute line number (see TerminalEmulator::firstLineNumber)
        int column = 0;
        auto operator<=>(const GridPos&) const = default;
    };

    // What the last frame showed: the lines in view and the state around them, copied
    // from the grid under its lock. Painting and mouse positions use this alone.
    struct Shown {
        int rows = 0;
        int columns = 0;
        int scrollbackCount = 0;
        uint64_t firstLineNumber = 0;
        int top = 0;  // index of lines[0] among the grid's lines
        std::vector<TerminalRow> lines;
        int cursorRow = 0;
        int cursorColumn = 0;
        bool cursorVisible = true;
        bool cursorBlinks = true;
        TerminalEmulator::CursorShape cursorShape = TerminalEmulator::CursorShape::Block;
        bool alternateScreen = false;
        bool reverseVideo = false;
        uint32_t screenBackground = TerminalColor::Default;
        TerminalEmulator::MouseMode mouseMode = TerminalEmulator::MouseMode::None;
    };
    // Copies from the grid (lock held): every line in view, or only the `dirty` rows
    // when the view stands where it stood.
    void copyShown(const TerminalEmulator& e, const std::vector<uint8_t>* dirty);
    // Copies everything under the lock.
    void refreshShown();
    // After a copy, without the lock: repaints all of the widget and tells the
    // container when the margin's colour changed with it.
    void announceMarginChange();
    // Runs `f` on the grid under its lock, then delivers what it reported.
    template <typename F>
    void changeGrid(F&& f)
    {
        {
            auto grid = m_output->lock();
            f(m_output->emulator());
            copyShown(m_output->emulator(), nullptr);
        }
        announceMarginChange();
        m_output->drain();
    }
    int viewTopIn(const TerminalEmulator& e) const;
    static int lineIndexIn(const TerminalEmulator& e, int64_t line);

    void scheduleFrame();
    void syncScrollBar();
    int gridWidth() const;
    void renderFrame();
    void resetBlink();
    int viewTop() const;
    GridPos gridPosAt(const QPoint& point, bool clampToCell = true) const;
    bool mouseReporting(Qt::KeyboardModifiers mods) const;
    void reportMouse(QMouseEvent* event, bool pressed, bool release);
    // False when the text under the selection is no longer the text selected; the
    // first call for a selection notes that text. Under the grid's lock.
    bool selectionStillStands(const TerminalEmulator& e, bool damaged);
    void noteSelectedText(const TerminalEmulator& e);
    void selectWordAt(const GridPos& pos);
    void selectLineAt(const GridPos& pos);
    void finishSelection();
    bool isSelected(int64_t line, int column) const;
    void sendKey(QKeyEvent* event);
    QColor resolve(uint32_t color, bool foreground) const;
    QColor resolve(uint32_t color, bool foreground, bool reverseVideo) const;
    void drawLine(QPainter& painter, const TerminalRow& row, int64_t absLine, int y);
    void drawCaret(QPainter& painter);

    TerminalSession* m_session;
    TerminalOutputThread* m_output;  // the session's
    Shown m_shown;
    // A hidden terminal (a tab in the background) keeps no copy of its lines; the
    // copy is made again when it shows or is painted.
    bool m_shownLinesDropped = false;
    // A copy changed marginColor() since it was last announced.
    bool m_marginChanged = false;
    ClipboardReadHandler m_clipboardRead;

    // The font, its cell and its glyph tiles, shared with the other terminals that use
    // the same font.
    std::shared_ptr<TerminalFace> m_face;
    qreal m_tileRatio = 0;
    bool m_tilesAlign = true;
    int m_cellWidth = 8;
    int m_cellHeight = 16;
    int m_ascent = 12;

    std::array<QColor, 256> m_palette;
    QColor m_defaultFg{0xE5, 0xE5, 0xEA};
    QColor m_defaultBg{0x1C, 0x1C, 0x1E};
    QColor m_caretColor{0x64, 0xB5, 0xFF};

    // Scrolled back: the absolute number of the top line shown; absent: following the end.
    std::optional<int64_t> m_viewTopLine;

    std::optional<std::pair<GridPos, GridPos>> m_selection;  // anchor, extent
    // The selected text on the lines that can still change (the screen's, not the
    // scrollback's), taken when the selection was made. A frame that finds other
    // text there ends the selection, as xterm does: a highlight on erased or
    // rewritten text would copy something the user never selected.
    struct SelectionWatch {
        std::pair<GridPos, GridPos> selection;
        std::vector<std::pair<int64_t, QString>> lines;
    };
    std::optional<SelectionWatch> m_selectionWatch;
    bool m_selecting = false;
    int m_clickCount = 0;
    QElapsedTimer m_lastClick;
    QPoint m_lastClickPos;
    int m_lastMouseButton = 0;

    QScrollBar* m_scrollBar = nullptr;
    bool m_syncingScrollBar = false;

    QTimer* m_frameTimer = nullptr;
    QElapsedTimer m_lastFrame;
    QTimer* m_blinkTimer = nullptr;
    bool m_blinkOn = true;
};
