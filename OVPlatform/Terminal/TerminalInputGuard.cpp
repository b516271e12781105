#include "OVPlatform/Terminal/TerminalInputGuard.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// An escape cut by the end of a chunk is held until the next one (so ESC # 8 and the
// start of a string are seen whole) unless it has grown past this.
constexpr size_t MaxHeldEscape = 16;

// How many bytes at the end of `bytes` start a UTF-8 sequence that is not complete yet.
size_t incompleteUtf8Tail(const char* bytes, size_t length)
{
    for (size_t back = 1; back <= std::min<size_t>(length, 3); ++back) {
        auto c = uint8_t(bytes[length - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back for the lead
        size_t needed = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return needed > back ? back : 0;
    }
    return 0;
}

bool cancels(uint8_t c)
{
    return c == 0x18 || c == 0x1a;
}  // CAN, SUB

// Where a string's content stops: at BEL, ESC or a byte that cancels it; `n` when the
// string goes on past these bytes.
size_t stringEnd(const char* p, size_t from, size_t n)
{
    while (from < n) {
        const auto b = uint8_t(p[from]);
        if (b == 0x07 || b == 0x1b || cancels(b))
            break;
        ++from;
    }
    return from;
}

}  // namespace

void TerminalInputGuard::noteLastGraphic(const char* p, size_t from, size_t to)
{
    if (to <= from)
        return;
    // The last character of a run of text, unless a control ended the run.
    size_t start = to - 1;
    while (start > from && to - start < 4 && (uint8_t(p[start]) & 0xC0) == 0x80)
        --start;
    auto lead = uint8_t(p[start]);
    const bool c1 = lead == 0xC2 && to - start == 2 && uint8_t(p[start + 1]) < 0xA0;
    if (lead < 0x20 || lead == 0x7f || (lead & 0xC0) == 0x80 || c1) {
        m_lastGraphicSize = 0;
        return;
    }
    m_lastGraphicSize = uint8_t(to - start);
    std::memcpy(m_lastGraphic.data(), p + start, m_lastGraphicSize);
}

void TerminalInputGuard::startCsi()
{
    m_state = State::Csi;
    m_csiLeaderPhase = true;
    m_csiPrivate = false;
    m_csiSeparators = 0;
    m_csiDropping = false;
    m_argValue = 0;
    m_argDigits = 0;
    m_privateArgHeld = false;
}

void TerminalInputGuard::feed(const char* bytes, size_t length, Sink& sink)
{
    QByteArray joined;
    size_t resume = 0;
    if (!m_held.isEmpty()) {
        resume = size_t(m_held.size());
        joined = std::move(m_held);
        m_held = QByteArray();
        joined.append(bytes, qsizetype(length));
        bytes = joined.constData();
        length = size_t(joined.size());
    }
    const char* const p = bytes;
    const size_t n = length;

    size_t span = 0;  // the first byte not handed on or dropped yet
    auto flush = [&](size_t upto) {
        if (upto > span) {
            sink.parse(p + span, upto - span);
            m_justAligned = false;
        }
        span = upto;
    };
    auto drop = [&](size_t at) {
        flush(at);
        span = at + 1;
    };
    // A held private mode number goes out when its parameter ends; 47, the old
    // alternate-screen switch, as 1047 (the same switch, which libvterm knows).
    auto endArgument = [&](size_t at) {
        if (m_privateArgHeld) {
            flush(at);
            char digits[12];
            const char* text = digits;
            size_t size = 4;
            if (m_argValue == 47 && m_argDigits == 2) {
                text = "1047";
            } else {
                size = size_t(std::to_chars(digits, digits + sizeof digits, m_argValue).ptr - digits);
            }
            sink.parse(text, size);
            m_justAligned = false;
            m_privateArgHeld = false;
        }
        m_argValue = 0;
        m_argDigits = 0;
    };

    // A held string resumes where the last chunk ended; everything else is read again.
    size_t i = (m_state == State::String || m_state == State::StringEscape) ? resume : 0;
    size_t stringStart = 0;
    size_t escStart = i ? i - 1 : 0;

    while (i < n) {
        const auto c = uint8_t(p[i]);
        switch (m_state) {
        case State::Ground: {
            const void* esc = std::memchr(p + i, 0x1b, n - i);
            const size_t end = esc ? size_t(static_cast<const char*>(esc) - p) : n;
            // C1 controls written as UTF-8 (U+0080...U+009F) are dropped: libvterm
            // gives them a width of -1 and loses the character after them.
            for (size_t k = i; k + 1 < end;) {
                const void* lead = std::memchr(p + k, 0xC2, end - k - 1);
                if (!lead)
                    break;
                k = size_t(static_cast<const char*>(lead) - p);
                if (uint8_t(p[k + 1]) >= 0x80 && uint8_t(p[k + 1]) <= 0x9F) {
                    flush(k);
                    span = k + 2;
                    k += 2;
                } else {
                    ++k;
                }
            }
            if (!esc) {
                noteLastGraphic(p, i, n);
                i = n;
                break;
            }
            const size_t at = end;
            noteLastGraphic(p, i, at);
            i = at;
            escStart = i++;
            m_escIntermediates = 0;
            m_state = State::Escape;
            break;
        }

        case State::Escape:
            ++i;
            if (c == 0x1b) {
                escStart = i - 1;
                m_escIntermediates = 0;
            } else if (cancels(c)) {
                m_state = State::Ground;
            } else if (c < 0x20 || c >= 0x7f) {
                // Executed or ignored without ending the escape.
            } else if (c == '[') {
                startCsi();
            } else if (c == ']' || c == 'P') {
                m_state = State::String;
                stringStart = escStart;
            } else if (c < 0x30) {
                if (m_escIntermediates++ == 0)
                    m_escIntermediate = char(c);
            } else {
                m_state = State::Ground;
                if (m_escIntermediates == 1 && m_escIntermediate == '#' && c == '8') {
                    // libvterm fills the screen through one callback per cell; we do it
                    // in one go, and once for a run of them (the same screen each time).
                    const bool repeat = m_justAligned && span == escStart && i - 1 == escStart + 2;
                    flush(i - 1);
                    sink.parse("@", 1);  // ends the escape as one libvterm ignores
                    span = i;
                    if (!repeat)
                        sink.screenAlignment();
                    m_justAligned = true;
                } else if (m_escIntermediates == 1 && m_escIntermediate >= '(' && m_escIntermediate <= '+') {
                    // Text before the designation is drawn with the sets as they were.
                    flush(i);
                    auto bit = uint8_t(1u << (m_escIntermediate - '('));
                    m_decGraphics = uint8_t(c == '0' ? (m_decGraphics | bit) : (m_decGraphics & ~bit));
                } else if (m_escIntermediates == 0 && c == 'c') {
                    flush(i);
                    m_decGraphics = 0;
                }
            }
            break;

        case State::Csi:
            if (c >= '0' && c <= '9') {
                m_csiLeaderPhase = false;
                const uint32_t value = m_argValue * 10 + (c - '0');
                if (m_csiDropping || value > MaxParameter) {
                    drop(i);
                } else if (m_csiPrivate
                           && (m_argDigits == 0 ? c == '4' : m_privateArgHeld && m_argDigits == 1 && c == '7')) {
                    // Maybe mode 47: held until the parameter ends.
                    drop(i);
                    m_privateArgHeld = true;
                    m_argValue = value;
                    ++m_argDigits;
                } else {
                    if (m_privateArgHeld) {
                        // Not 47 after all: the held digits go out before this one.
                        flush(i);
                        char digits[4];
                        size_t size = size_t(std::to_chars(digits, digits + sizeof digits, m_argValue).ptr - digits);
                        sink.parse(digits, size);
                        m_privateArgHeld = false;
                    }
                    m_argValue = value;
                    ++m_argDigits;
                }
                ++i;
            } else if (c == ';' || c == ':') {
                m_csiLeaderPhase = false;
                if (!m_csiDropping && m_csiSeparators + 1 >= MaxParameters) {
                    endArgument(i);
                    m_csiDropping = true;
                }
                if (m_csiDropping) {
                    drop(i);
                    m_argDigits = 0;
                } else {
                    endArgument(i);
                    ++m_csiSeparators;
                }
                ++i;
            } else if (c == 0x1b) {
                m_privateArgHeld = false;  // the sequence is cancelled anyway
                escStart = i++;
                m_escIntermediates = 0;
                m_state = State::Escape;
            } else if (cancels(c)) {
                m_privateArgHeld = false;
                m_state = State::Ground;
                ++i;
            } else if (c < 0x20 || c == 0x7f) {
                ++i;  // executed or ignored inside the sequence
            } else if (m_csiLeaderPhase && c >= 0x3c && c <= 0x3f) {
                m_csiPrivate = c == '?' && !m_csiPrivate;
                ++i;
            } else {
                // The parameters end; intermediates and the final byte are libvterm's
                // own to bound.
                const bool eraseScrollback = c == 'J' && !m_csiPrivate && m_csiSeparators == 0 && m_argValue == 3
                                             && m_argDigits > 0;
                if (c == 'b' && !m_csiPrivate && !m_csiDropping) {
                    // Repeat the last character: libvterm hangs or crashes when there is
                    // none, so the sequence is cancelled (CAN) and the repeat sent as text.
                    const uint32_t count = m_csiSeparators == 0 && m_argValue ? m_argValue : 1;
                    flush(i);
                    sink.parse("\x18", 1);
                    span = ++i;
                    m_state = State::Ground;
                    if (m_lastGraphicSize) {
                        QByteArray text;
                        text.reserve(qsizetype(count * m_lastGraphicSize));
                        for (uint32_t k = 0; k < count; ++k)
                            text.append(m_lastGraphic.data(), m_lastGraphicSize);
                        sink.parse(text.constData(), size_t(text.size()));
                    }
                    m_justAligned = false;
                    break;
                }
                endArgument(i);
                m_state = State::Ground;
                ++i;
                if (eraseScrollback) {
                    flush(i);
                    sink.clearScrollback();
                }
            }
            break;

        case State::String: {
            const size_t j = stringEnd(p, i, n);
            if (j - stringStart > MaxString) {
                // Too long to be anything but a flood: dropped whole, with its end.
                flush(stringStart);
                span = i = std::min(j, stringStart + MaxString);
                m_state = State::DiscardString;
                break;
            }
            i = j;
            if (i == n)
                break;
            auto b = uint8_t(p[i++]);
            m_state = b == 0x1b ? State::StringEscape : State::Ground;
            break;
        }

        case State::StringEscape:
            if (c == '\\' || cancels(c)) {
                m_state = State::Ground;
                ++i;
            } else {
                // Any other escape abandons the string and is read as an escape. libvterm
                // 0.1.4 must never see that ESC inside the string (after an ESC and a
                // control it copies the string from past the end of the bytes it was
                // given), so the string is ended for it with a proper terminator first.
                flush(i - 1);
                sink.parse("\x1b\\", 2);
                escStart = i - 1;
                m_escIntermediates = 0;
                m_state = State::Escape;
            }
            break;

        case State::DiscardString: {
            const size_t j = stringEnd(p, i, n);
            span = i = j;
            if (i == n)
                break;
            auto b = uint8_t(p[i++]);
            span = i;
            m_state = b == 0x1b ? State::DiscardStringEscape : State::Ground;
            break;
        }

        case State::DiscardStringEscape:
            if (c == 0x1b || c < 0x20 || c == 0x7f) {
                if (cancels(c))
                    m_state = State::Ground;
                span = ++i;
            } else if (c == '\\') {
                m_state = State::Ground;
                span = ++i;
            } else {
                // Read on as ordinary output.
                m_state = State::Ground;
            }
            break;
        }
    }

    switch (m_state) {
    case State::Ground: {
        size_t tail = std::min(incompleteUtf8Tail(p, n), n - span);
        flush(n - tail);
        if (tail)
            m_held = QByteArray(p + n - tail, qsizetype(tail));
        break;
    }
    case State::Escape:
        if (escStart >= span && n - escStart <= MaxHeldEscape) {
            flush(escStart);
            m_held = QByteArray(p + escStart, qsizetype(n - escStart));
            m_state = State::Ground;
        } else {
            flush(n);
        }
        break;
    case State::String:
    case State::StringEscape:
        // libvterm keeps only the first bytes of a string cut between two writes.
        flush(stringStart);
        if (stringStart == 0 && !joined.isEmpty())
            m_held = std::move(joined);  // a string growing over many chunks is not copied each time
        else
            m_held = QByteArray(p + stringStart, qsizetype(n - stringStart));
        break;
    case State::Csi:
    case State::DiscardString:
    case State::DiscardStringEscape:
        flush(n);
        break;
    }
}
