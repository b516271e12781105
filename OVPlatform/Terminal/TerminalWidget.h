#pragma once

#include "OVPlatform/Terminal/TerminalEmulator.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QRawFont>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>

class QScrollBar;
class QTimer;

// What the terminal widget reports; every call arrives on the GUI thread.
class TerminalWidgetDelegate {
public:
    virtual ~TerminalWidgetDelegate() = default;
    virtual void terminalSizeChanged(int /*columns*/, int /*rows*/) {}
    virtual void terminalTitleChanged(const QString& /*title*/) {}
    // The program's OSC 7 report as it stands, usually a file: URL.
    virtual void terminalDirectoryChanged(const QString& /*report*/) {}
    // Bytes for the child: typed keys, mouse reports, pasted text, answers to queries.
    virtual void terminalSend(const QByteArray& /*bytes*/) {}
    // An answer to a query in the program's output.
    virtual void terminalReply(const QByteArray& bytes) { terminalSend(bytes); }
    // A hyperlink (OSC 8) or a URL found in the text was Ctrl+clicked.
    virtual void terminalOpenLink(const QString& /*link*/) {}
    virtual void terminalBell() {}
    // A program put bytes on the clipboard (OSC 52).
    virtual void terminalClipboardCopy(const QByteArray& /*bytes*/) {}
    // A program asked to read the clipboard; nothing means no answer is sent.
    virtual std::optional<QByteArray> terminalClipboardRead() { return std::nullopt; }
};

// The terminal engine's view: draws the cell grid of a TerminalEmulator and turns
// keys, mouse and paste into bytes for the child. Drawing follows the emulator's
// damage, coalesced to at most one repaint per frame however fast output arrives.
class TerminalWidget : public QWidget, protected TerminalEmulatorClient {
    Q_OBJECT
public:
    explicit TerminalWidget(QWidget* parent = nullptr);
    ~TerminalWidget() override;

    void setDelegate(TerminalWidgetDelegate* delegate) { m_delegate = delegate; }
    TerminalWidgetDelegate* delegate() const { return m_delegate; }

    // Output of the child, escape sequences interpreted.
    void feed(const QByteArray& bytes);
    void feedText(const QString& text) { feed(text.toUtf8()); }

    int columns() const { return m_emulator->columns(); }
    int rows() const { return m_emulator->rows(); }
    const TerminalEmulator& emulator() const { return *m_emulator; }
    bool isAlternateScreen() const { return m_emulator->isAlternateScreen(); }

    void setTerminalFont(const QFont& font);
    QFont terminalFont() const { return m_font; }
    QSize cellSize() const { return QSize(m_cellWidth, m_cellHeight); }

    // Palette entries 0 to 15; the rest of the 256 colours are the standard cube and greys.
    void setAnsiColors(const std::array<QColor, 16>& colors);
    QColor paletteColor(int index) const { return m_palette[size_t(index & 0xFF)]; }
    void setDefaultColors(const QColor& foreground, const QColor& background);
    QColor defaultForeground() const { return m_defaultFg; }
    QColor defaultBackground() const { return m_defaultBg; }
    void setCaretColor(const QColor& color);
    QColor caretColor() const { return m_caretColor; }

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
    bool focusNextPrevChild(bool next) override;

    void emulatorOutput(const char* bytes, size_t length) override;
    void emulatorReply(const char* bytes, size_t length) override;
    void emulatorTitleChanged(const QString& title) override;
    void emulatorDirectoryChanged(const QString& report) override;
    void emulatorBell() override;
    void emulatorClipboardCopy(const QByteArray& bytes) override;
    void emulatorClipboardRead() override;
    void emulatorAlternateScreenChanged(bool active) override;
    void emulatorDamaged() override;

    // The link under a cell: the OSC 8 target, else a URL found in the text there.
    QString linkAt(int lineIndex, int column) const;

private:
    struct GridPos {
        int64_t line = 0;  // absolute line number (see TerminalEmulator::firstLineNumber)
        int column = 0;
        auto operator<=>(const GridPos&) const = default;
    };

    void scheduleFrame();
    void syncScrollBar();
    int gridWidth() const;
    void renderFrame();
    void resetBlink();
    int viewTop() const;
    GridPos gridPosAt(const QPoint& point, bool clampToCell = true) const;
    int lineIndexOf(int64_t line) const;
    bool mouseReporting(Qt::KeyboardModifiers mods) const;
    void reportMouse(QMouseEvent* event, bool pressed, bool release);
    void selectWordAt(const GridPos& pos);
    void selectLineAt(const GridPos& pos);
    void finishSelection();
    bool isSelected(int64_t line, int column) const;
    void sendKey(QKeyEvent* event);
    QColor resolve(uint32_t color, bool foreground) const;
    void drawLine(QPainter& painter, int lineIndex, int y);
    void drawCaret(QPainter& painter);
    quint32 glyphFor(int style, char32_t ch);
    const QImage& cellTile(int style, quint32 glyph, const QColor& fg, const QColor& bg);

    std::unique_ptr<TerminalEmulator> m_emulator;
    TerminalWidgetDelegate* m_delegate = nullptr;

    QFont m_font;
    std::array<QFont, 4> m_styleFonts;
    std::array<QRawFont, 4> m_rawFonts;
    std::array<std::unordered_map<char32_t, quint32>, 4> m_glyphCache;
    // Upright narrow characters drawn once per look (glyph, weight, colours) and copied
    // into their cells after that: blending a glyph's coverage into the widget costs
    // many times more than copying its pixels, and a flood redraws every cell each frame.
    struct TileKey {
        quint32 glyph;
        int style;
        QRgb fg;
        QRgb bg;
        bool operator==(const TileKey&) const = default;
    };
    struct TileKeyHash {
        size_t operator()(const TileKey& k) const
        {
            return std::hash<quint64>()((quint64(k.glyph) << 32 | quint64(k.style)) ^ (quint64(k.fg) << 24) ^ k.bg);
        }
    };
    std::unordered_map<TileKey, QImage, TileKeyHash> m_tiles;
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
