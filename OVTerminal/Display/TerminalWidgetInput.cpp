/*
 * Turns keyboard, input-method, paste, mouse and wheel events into either bytes for the program or
 * local actions such as selection and scrollback. Every path that sends something goes through
 * changeGrid, so the encoding runs under the grid's lock, the shown copy is refreshed, and pending
 * output is drained afterwards. Mouse events either go to the program, when it has a mouse mode on
 * and Shift is not held, or drive the local selection. The click count and last-click time are
 * shared across press, double-click, move and release, which together tell single, double and
 * triple clicks apart.
 */
#include "OVTerminal/Display/TerminalWidget.h"

#include "OVL10n/AppShortcuts.h"
#include "OVL10n/L10n.h"
#include "OVTerminal/Engine/TerminalText.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Lines per wheel notch, used both for scrollback and for arrow keys on the alternate screen: one
// notch of 120 units gives 3 lines.
constexpr int WheelLines = 3;

// Only Shift, Alt and Ctrl map to VT bits; Meta and the keypad flag are dropped, so Ctrl+Shift
// gives Shift|Ctrl.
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

// With the keypad flag, keypad-specific keys are tried first so the emulator can encode them apart
// from the main keys; anything else falls through to the common table. Printable keys give
// VTKey::None, which tells the caller to use the event's text.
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
    // Function keys are numbered from 1, relying on Qt's F1 to F35 codes being consecutive: Key_F5
    // gives vtFunctionKey(5).
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return vtFunctionKey(key - Qt::Key_F1 + 1);
    return VTKey::None;
}

}  // namespace

// Returning false keeps Tab and Backtab from moving focus, so they reach keyPressEvent and the
// program.
bool TerminalWidget::focusNextPrevChild(bool)
{
    return false;
}

void TerminalWidget::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is removed so the chords below match whichever copy of a key was pressed;
    // sendKey still reads it from the event.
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
    // Shift+PageUp scrolls a screen less one line so one line of context stays: with 24 rows that
    // is 23 lines. Home asks for the whole scrollback, which scrollLines clamps. On the alternate
    // screen these keys go to the program.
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
    // The application's chords reach here when their command is disabled just now
    // (Reconnect on a running tab). Sent on, Ctrl+Shift+R would arrive as Ctrl+R
    // and start something else in the program, so they are never sent.
    if (AppShortcuts::isApplicationChord(mods, key)) {
        event->accept();
        QApplication::beep();
        return;
    }
    sendKey(event);
}

// Tries, in order, a named key, Ctrl plus a letter, the layout's text, then Ctrl+Space; a key that
// matches none goes to QWidget unhandled.
void TerminalWidget::sendKey(QKeyEvent* event)
{
    bool sent = false;
    changeGrid([&](TerminalEmulator& emulator) {
        const auto qmods = event->modifiers();
        const uint8_t mod = modifiersOf(qmods);
        const int key = event->key();

        VTKey vkey = keyOf(key, qmods & Qt::KeypadModifier);
        if (vkey != VTKey::None) {
            // Qt reports Shift+Tab as Backtab; Shift is added so the emulator encodes a back tab
            // whatever modifiers came with it.
            if (key == Qt::Key_Backtab)
                emulator.sendKey(vkey, uint8_t(mod | VTModifier::Shift));
            else
                emulator.sendKey(vkey, mod);
            sent = true;
        } else if ((qmods & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
            // Letter key codes run in order like ASCII, so Key_D gives 'd'. Shift is removed so
            // Ctrl+Shift+D encodes the same as Ctrl+D.
            emulator.sendCharacter(char32_t('a' + (key - Qt::Key_A)), uint8_t(mod & ~VTModifier::Shift));
            sent = true;
        } else if (!event->text().isEmpty()) {
            const QString text = event->text();
            // Only Alt is kept with text, since Shift is already in the text's case.
            const uint8_t textMod = mod & VTModifier::Alt;
            for (char32_t cp : text.toUcs4()) {
                // These bytes bypass the emulator's encoding, and Alt adds an ESC prefix: Alt with
                // Ctrl+[ sends two ESC bytes.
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
    // A key that was sent jumps the view to the bottom and shows the caret steadily.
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
    // Only committed text is sent; the preedit string is ignored here.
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
    // The caret cell in widget pixels, from the shown copy, so the input method can place its
    // window at the caret.
    if (query == Qt::ImCursorRectangle)
        return QRect(m_shown.cursorColumn * m_cellWidth, m_shown.cursorRow * m_cellHeight, m_cellWidth, m_cellHeight);
    if (query == Qt::ImFont)
        return m_face->font();
    return QWidget::inputMethodQuery(query);
}

// The caret is turned on at once, and restarting the timer gives a full interval before the next
// toggle. The timer runs only with focus and a blinking cursor, and only the caret's row is
// repainted.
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
    // The focus change is handed to the emulator; changeGrid delivers any bytes it produces.
    changeGrid([](TerminalEmulator& e) { e.sendFocus(true); });
    resetBlink();
}

void TerminalWidget::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    changeGrid([](TerminalEmulator& e) { e.sendFocus(false); });
    // Without focus the caret stops blinking and stays on.
    m_blinkTimer->stop();
    m_blinkOn = true;
    update();
}

void TerminalWidget::pasteText(const QString& text)
{
    if (text.isEmpty())
        return;
    // Line ends become CR. CRLF is replaced first so it does not become two CRs: "a\r\nb\nc"
    // becomes "a\rb\rc".
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    t.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    changeGrid([&](TerminalEmulator& e) {
        // The bracket markers come from the emulator, while the text itself goes out raw, between
        // them when bracketed paste is on.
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
    // Only where the platform has a primary selection; otherwise a middle click pastes nothing.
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
    // Paste is enabled only while the clipboard holds text.
    pasteAction->setEnabled(!QGuiApplication::clipboard()->text(QClipboard::Clipboard).isEmpty());
    menu.addSeparator();
    menu.addAction(L(QStringLiteral("Select All")), this, &TerminalWidget::selectAll);
    menu.exec(event->globalPos());
}

bool TerminalWidget::mouseReporting(Qt::KeyboardModifiers mods) const
{
    // Shift keeps selection with the mouse even while a program reads it.
    return m_shown.mouseMode != TerminalEmulator::MouseMode::None && !(mods & Qt::ShiftModifier);
}

void TerminalWidget::reportMouse(QMouseEvent* event, bool pressed, bool release)
{
    QPoint p = event->position().toPoint();
    // Positions outside the widget map to the edge cell, so a drag past the bottom reports row
    // rows-1.
    int row = std::clamp(p.y() / m_cellHeight, 0, rows() - 1);
    int column = std::clamp(p.x() / m_cellWidth, 0, columns() - 1);
    const uint8_t mod = modifiersOf(event->modifiers());
    changeGrid([&](TerminalEmulator& e) {
        e.sendMouseMove(row, column, mod);
        if (pressed || release) {
            // Buttons other than left, middle and right report only the move.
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
    // A Ctrl+left click on a link activates it; with no link there, the click is handled like any
    // other.
    if ((event->modifiers() & Qt::ControlModifier) && event->button() == Qt::LeftButton) {
        GridPos pos = gridPosAt(p);
        QString link = linkAt(pos.line, pos.column);
        if (!link.isEmpty()) {
            emit linkActivated(link);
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
        // A plain click places an empty selection at the unclamped position, and hasSelection
        // stays false until the pointer moves.
        GridPos start = gridPosAt(p, false);
        m_selection = std::make_pair(start, start);
    }
    m_selecting = true;
    update();
}

void TerminalWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Double clicks that are reported, made with another button or held with Ctrl are treated as a
    // second press.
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
    // A drag that began as a local selection stays local even if mouse reporting turns on
    // meanwhile. Move mode reports all motion, Drag mode only while a button is held.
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
    // Dragging above or below the widget scrolls one line for each move event.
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
    // The release that ends a local selection is not reported to the program.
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
    // One notch is 120 units; smaller touchpad deltas truncate to 0 and are dropped. A delta of
    // 240 gives 2 steps and -120 gives -1.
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
                // Each notch is a press and release of button 4 (up) or 5 (down).
                e.sendMouseButton(steps > 0 ? 4 : 5, true, mod);
                e.sendMouseButton(steps > 0 ? 4 : 5, false, mod);
            }
        });
    } else if (m_shown.alternateScreen) {
        // Full-screen programs without mouse support scroll with the arrow keys.
        changeGrid([&](TerminalEmulator& e) {
            // Two notches send six Up keys.
            for (int i = 0; i < std::abs(steps) * WheelLines; ++i)
                e.sendKey(steps > 0 ? VTKey::Up : VTKey::Down, VTModifier::None);
        });
    } else {
        // Positive steps scroll further back into the scrollback.
        scrollLines(steps * WheelLines);
    }
    event->accept();
}
