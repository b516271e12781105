// The pen: select graphic rendition (SGR) and its colours.
#include "OVTerminal/Engine/VTState.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

// One parameter standing alone; 38 and 48 without their colour change nothing.
inline void VTState::setRendition(int v)
{
    // The switch handles the parameters that set or clear a flag or reset a colour. The default
    // branch maps the four colour ranges. Any other value, including 38 and 48 arriving alone,
    // leaves the pen as it was.
    switch (v) {
    case 0: {
        const uint16_t link = m_pen.link;  // SGR 0 resets the look, not an open hyperlink
        m_pen = TerminalPen();
        m_pen.link = link;
        break;
    }
    case 1:
        setFlag(TerminalAttr::Bold, true);
        break;
    case 2:
        setFlag(TerminalAttr::Faint, true);
        break;
    case 3:
        setFlag(TerminalAttr::Italic, true);
        break;
    case 4:
        setFlag(TerminalAttr::Underline, true);
        // Single and double underline exclude each other, so setting one clears the other (21 does
        // the reverse).
        setFlag(TerminalAttr::DoubleUnderline, false);
        break;
    case 5:
    case 6:
        setFlag(TerminalAttr::Blink, true);
        break;
    case 7:
        setFlag(TerminalAttr::Inverse, true);
        break;
    case 8:
        setFlag(TerminalAttr::Invisible, true);
        break;
    case 9:
        setFlag(TerminalAttr::Strike, true);
        break;
    case 21:
        setFlag(TerminalAttr::Underline, false);
        setFlag(TerminalAttr::DoubleUnderline, true);
        break;
    case 22:  // normal intensity: neither bold nor faint
        setFlag(TerminalAttr::Bold | TerminalAttr::Faint, false);
        break;
    case 23:
        setFlag(TerminalAttr::Italic, false);
        break;
    case 24:
        setFlag(TerminalAttr::Underline, false);
        setFlag(TerminalAttr::DoubleUnderline, false);
        break;
    case 25:
        setFlag(TerminalAttr::Blink, false);
        break;
    case 27:
        setFlag(TerminalAttr::Inverse, false);
        break;
    case 28:
        setFlag(TerminalAttr::Invisible, false);
        break;
    case 29:
        setFlag(TerminalAttr::Strike, false);
        break;
    case 39:
        m_pen.fg = TerminalColor::Default;
        break;
    case 49:
        m_pen.bg = TerminalColor::Default;
        break;
    default:
        // Example: 31 gives foreground index 1; 91 gives 9 (the bright half of the 16 colours);
        // 104 gives background index 12.
        if (v >= 30 && v <= 37)
            m_pen.fg = TerminalColor::indexed(uint8_t(v - 30));
        else if (v >= 40 && v <= 47)
            m_pen.bg = TerminalColor::indexed(uint8_t(v - 40));
        else if (v >= 90 && v <= 97)
            m_pen.fg = TerminalColor::indexed(uint8_t(v - 90 + 8));
        else if (v >= 100 && v <= 107)
            m_pen.bg = TerminalColor::indexed(uint8_t(v - 100 + 8));
        break;
    }
}

// Walks the parameter list once, treating a colon-joined group as one parameter. The screen is
// told of the new pen only once, after the whole list.
void VTState::selectGraphicRendition(const VTParams& p)
{
    // A bare CSI m carries no parameters and means the same as CSI 0 m.
    if (p.count == 0)
        setRendition(0);
    for (int i = 0; i < p.count; ++i) {
        const int v = p.value(i, 0);
        int next = i;
        // 4 followed by a colon takes its style from the next sub-parameter. With 4;3 (semicolons)
        // the 3 is its own parameter and sets italic instead.
        if (v == 4 && p.continues[i] && i + 1 < p.count) {
            // 4:n picks the underline's style: 0 none, 2 double, the others single.
            const int style = p.value(i + 1, 1);
            // Example: 4:3 (curly in other terminals) sets the plain Underline flag and clears
            // DoubleUnderline.
            setFlag(TerminalAttr::Underline, style == 1 || style >= 3);
            setFlag(TerminalAttr::DoubleUnderline, style == 2);
        } else if (v == 38 || v == 48) {
            uint32_t color = 0;
            // extendedColor moves `next` to the last parameter it used. A malformed colour leaves
            // the pen unchanged but still swallows those parameters.
            if (extendedColor(p, next, color))
                (v == 38 ? m_pen.fg : m_pen.bg) = color;
        } else {
            setRendition(v);
        }
        // Sub-parameters belong to the parameter before them.
        i = std::max(i, next);
        // Skips any sub-parameters left over, so an unknown 1:5 does not also apply 5 (blink).
        while (i + 1 < p.count && p.continues[i])
            ++i;
    }
    penChanged();
}

// Called for a single SGR value on its own, which skips the VTParams walk in
// selectGraphicRendition.
void VTState::sgrDispatch(int value)
{
    m_glyphRow = -1;  // as after any control sequence: marks that follow attach to nothing
    setRendition(value);
    penChanged();
}

// On success it writes `color`; either way it leaves `i` on the last parameter it used, so the
// caller resumes after it.
bool VTState::extendedColor(const VTParams& p, int& i, uint32_t& color)
{
    const int start = i;
    // Colon form: every sub-parameter up to the first one not followed by a colon belongs to this
    // colour.
    if (p.continues[start]) {
        // 38:5:n, 38:2:r:g:b or 38:2:space:r:g:b
        int end = start;
        while (end + 1 < p.count && p.continues[end])
            ++end;
        // Example: 38:2:10:20:30 gives subs 4, so r is read at start+2. 38:2:0:10:20:30 gives subs
        // 5, and the extra colour-space field at start+2 is skipped.
        const int subs = end - start;
        i = end;
        const int kind = p.value(start + 1, -1);
        if (kind == 5 && subs >= 2) {
            const int index = p.value(start + 2, -1);
            if (index < 0 || index > 255)
                return false;
            color = TerminalColor::indexed(uint8_t(index));
            return true;
        }
        if (kind == 2 && subs >= 4) {
            const int first = subs >= 5 ? start + 3 : start + 2;
            const int r = p.value(first, 0), g = p.value(first + 1, 0), b = p.value(first + 2, 0);
            if (r > 255 || g > 255 || b > 255)
                return false;
            color = TerminalColor::rgb(uint8_t(r), uint8_t(g), uint8_t(b));
            return true;
        }
        return false;
    }
    // Semicolon form: 38;5;n takes two more parameters and 38;2;r;g;b takes four.
    const int kind = p.value(start + 1, -1);
    if (kind == 5) {
        // Clamped so a truncated list such as 38;5 ends the caller's loop instead of running past
        // it. Example: 38;5;196 at start 0 sets i to 2 and index 196.
        i = std::min(start + 2, p.count - 1);
        const int index = p.value(start + 2, -1);
        if (index < 0 || index > 255)
            return false;
        color = TerminalColor::indexed(uint8_t(index));
        return true;
    }
    if (kind == 2) {
        i = std::min(start + 4, p.count - 1);
        // Too few parameters for r, g and b: nothing is set, and `i` already points at the last
        // parameter, so the rest of the list is consumed.
        if (start + 4 >= p.count)
            return false;
        const int r = p.value(start + 2, 0), g = p.value(start + 3, 0), b = p.value(start + 4, 0);
        if (r > 255 || g > 255 || b > 255)
            return false;
        color = TerminalColor::rgb(uint8_t(r), uint8_t(g), uint8_t(b));
        return true;
    }
    // An unknown kind is skipped along with the 38 or 48, and parameters after it are read as
    // ordinary SGR values.
    i = std::min(start + 1, p.count - 1);
    return false;
}
