// Operating system commands, device control strings and the status they report.
#include "OVTerminal/Engine/VTState.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The length of the "id=" value among a hyperlink's "key=value:key=value" parameters.
size_t linkIdLength(std::string_view params)
{
    size_t at = 0;
    while (!params.empty() && at <= params.size()) {
        size_t end = params.find(':', at);
        if (end == std::string_view::npos)
            end = params.size();
        const std::string_view pair = params.substr(at, end - at);
        if (pair.substr(0, 3) == "id=")
            return pair.size() - 3;
        at = end + 1;
    }
    return 0;
}

// The first `c` in the text, or null. The separators looked for stand a few bytes in,
// and a program that links each line sends two commands with each: a loop that stops
// there costs less than a call that is quick on long texts.
const char* firstOf(const char* text, size_t length, char c)
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] == c)
            return text + i;
    return nullptr;
}

}  // namespace

void VTState::oscDispatch(const char* data, size_t length)
{
    const char* semicolon = firstOf(data, length, ';');
    if (!semicolon)
        return;
    const std::string_view number(data, size_t(semicolon - data));
    const char* rest = semicolon + 1;
    const auto restLength = qsizetype(length - size_t(rest - data));
    if (number == "0" || number == "2") {
        m_screen.setTitle(QString::fromUtf8(rest, restLength));
    } else if (number == "1") {
        // The icon name: nothing shows it.
    } else if (number == "8") {
        // "8;params;uri" opens a hyperlink, "8;;" closes it. An address or id longer
        // than any real one leaves its text plain: the terminal keeps each target for
        // as long as a cell shows it, and would keep whatever it is sent.
        const char* split = firstOf(rest, size_t(restLength), ';');
        if (!split)
            return;
        const std::string_view params(rest, size_t(split - rest));
        const std::string_view uri(split + 1, size_t(restLength) - size_t(split + 1 - rest));
        const bool bounded = uri.size() <= MaxLinkAddressBytes && linkIdLength(params) <= MaxLinkIdBytes;
        m_pen.link = uri.empty() || !bounded ? 0 : m_screen.linkId(uri);
        penChanged();
    } else {
        m_screen.osc(data, length);
    }
}

void VTState::dcsDispatch(char leader, const VTParams& /*params*/, const char* intermediates, int intermediateCount,
                          char final, const char* data, size_t length)
{
    if (leader == 0 && intermediateCount == 1 && intermediates[0] == '$' && final == 'q')
        statusString(data, length);
}

void VTState::statusString(const char* data, size_t length)
{
    const std::string_view request(data, length);
    std::string r = "\x1bP1$r";
    if (request == "r") {
        appendNumber(r, m_top + 1);
        r += ';';
        appendNumber(r, m_bottom + 1);
        r += 'r';
    } else if (request == " q") {
        int style = m_cursorShape == VTScreen::CursorShape::Block       ? 1
                    : m_cursorShape == VTScreen::CursorShape::Underline ? 3
                                                                        : 5;
        appendNumber(r, m_cursorBlink ? style : style + 1);
        r += " q";
    } else if (request == "m") {
        r += '0';
        // In xterm's order: the VT100's renditions first, then the later ones.
        const std::pair<uint16_t, const char*> flags[] = {
            {TerminalAttr::Bold, ";1"},    {TerminalAttr::Underline, ";4"}, {TerminalAttr::Blink, ";5"},
            {TerminalAttr::Inverse, ";7"}, {TerminalAttr::Invisible, ";8"}, {TerminalAttr::Faint, ";2"},
            {TerminalAttr::Italic, ";3"},  {TerminalAttr::Strike, ";9"},    {TerminalAttr::DoubleUnderline, ";21"},
        };
        for (const auto& [flag, text] : flags)
            if (m_pen.attrs & flag)
                r += text;
        auto color = [&](uint32_t c, int base) {
            if (TerminalColor::isIndexed(c)) {
                r += ';';
                appendNumber(r, base);
                r += ";5;";
                appendNumber(r, int(c & 0xFF));
            } else if (TerminalColor::isRGB(c)) {
                r += ';';
                appendNumber(r, base);
                r += ";2;";
                appendNumber(r, int((c >> 16) & 0xFF));
                r += ';';
                appendNumber(r, int((c >> 8) & 0xFF));
                r += ';';
                appendNumber(r, int(c & 0xFF));
            }
        };
        color(m_pen.fg, 38);
        color(m_pen.bg, 48);
        r += 'm';
    } else {
        r = "\x1bP0$r";
    }
    r += "\x1b\\";
    m_screen.reply(r.data(), r.size());
}
