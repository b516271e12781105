#include "OVTerminal/Engine/VTParser.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint8_t ESC = 0x1b;
constexpr uint8_t BEL = 0x07;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t SUB = 0x1a;

constexpr size_t DecodeBatch = 256;
// A string buffer that grew for one long command is not kept at that size.
constexpr size_t KeptStringCapacity = 64 * 1024;

bool isPrintableAscii(uint8_t c)
{
    return c >= 0x20 && c < 0x7f;
}

// The end of the run of a string's content that starts at i (every byte from 0x20 up,
// UTF-8 included), sixteen bytes at a time: a program that links each line sends a
// string with each, and a title or a clipboard copy may be long.
size_t stringRunEnd(const uint8_t* p, size_t i, size_t n)
{
#if defined(__SSE2__)
    // Unsigned v <= 0x1F: a control, where the string may end.
    const __m128i controlLimit = _mm_set1_epi8(0x1f);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const auto stops = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, controlLimit), v)));
        if (stops)
            return i + size_t(__builtin_ctz(stops));
        i += 16;
    }
#endif
    while (i < n && p[i] >= 0x20)
        ++i;
    return i;
}

// The end of the run of printable ASCII that starts at i, sixteen bytes at a time.
size_t printableRunEnd(const uint8_t* p, size_t i, size_t n)
{
#if defined(__SSE2__)
    // As signed bytes, printable ASCII is above 0x1F and not 0x7F; bytes from 0x80
    // on are negative.
    const __m128i space = _mm_set1_epi8(0x1f);
    const __m128i del = _mm_set1_epi8(0x7f);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i printable = _mm_andnot_si128(_mm_cmpeq_epi8(v, del), _mm_cmpgt_epi8(v, space));
        const auto mask = unsigned(_mm_movemask_epi8(printable));
        if (mask != 0xFFFF)
            return i + size_t(__builtin_ctz(~mask));
        i += 16;
    }
#endif
    while (i < n && isPrintableAscii(p[i]))
        ++i;
    return i;
}

unsigned digit(uint8_t c)
{
    return unsigned(c) - '0';
}

// The length of "[m" or "[" with one to three digits and "m" at the start of the `n`
// bytes at p (what follows an ESC), with the number in `value`; 0 when they hold
// anything else or end first.
size_t shortSgr(const uint8_t* p, size_t n, int& value)
{
    if (n < 2 || p[0] != '[')
        return 0;
    size_t j = 1;
    unsigned v = 0;
    for (; j < 4 && j < n && digit(p[j]) < 10; ++j)
        v = v * 10 + digit(p[j]);
    if (j >= n || p[j] != 'm')
        return 0;
    value = int(v);
    return j + 1;
}

}  // namespace

void VTParser::reset()
{
    m_state = State::Ground;
    m_stringEscape = false;
    m_utf8Need = 0;
    clearSequence();
    endString(false);
}

void VTParser::clearSequence()
{
    m_params.count = 0;
    m_paramStarted = false;
    m_paramOpen = false;
    m_leader = 0;
    m_intermediateCount = 0;
    m_intermediatesOverflow = false;
}

void VTParser::enterEscape()
{
    m_state = State::Escape;
    clearSequence();
}

void VTParser::openParam()
{
    m_paramStarted = true;
    m_paramOpen = m_params.count < VTParams::MaxCount;
    if (m_paramOpen) {
        m_params.values[m_params.count] = VTParams::Omitted;
        m_params.continues[m_params.count] = false;
        ++m_params.count;
    }
}

void VTParser::param(uint8_t c)
{
    if (!m_paramStarted)
        openParam();
    if (c >= '0' && c <= '9') {
        if (!m_paramOpen)
            return;
        int32_t& v = m_params.values[m_params.count - 1];
        v = std::min<int32_t>((v == VTParams::Omitted ? 0 : v) * 10 + (c - '0'), VTParams::MaxValue);
        return;
    }
    if (m_paramOpen)
        m_params.continues[m_params.count - 1] = c == ':';
    openParam();
}

// The final byte: a control sequence is dispatched, a device control string's data
// begins.
void VTParser::takeFinal(uint8_t c, bool dcs)
{
    if (dcs) {
        m_dcsFinal = char(c);
        m_state = State::DcsPassthrough;
        return;
    }
    m_state = State::Ground;
    if (!m_intermediatesOverflow)
        m_handler.csiDispatch(m_leader, m_params, m_intermediates, m_intermediateCount, char(c));
}

void VTParser::collect(uint8_t c)
{
    if (m_intermediateCount < MaxIntermediates)
        m_intermediates[m_intermediateCount++] = char(c);
    else
        m_intermediatesOverflow = true;
}

void VTParser::stringBytes(const uint8_t* bytes, size_t count)
{
    if (m_stringTooLong || count == 0)
        return;
    // A string that would pass the bound is dropped whole, as soon as it would.
    if (count > MaxString - m_string.size()) {
        m_stringTooLong = true;
        std::string().swap(m_string);
        return;
    }
    m_string.append(reinterpret_cast<const char*>(bytes), count);
}

void VTParser::endString(bool dispatch)
{
    if (dispatch && !m_stringTooLong) {
        if (m_state == State::OscString)
            m_handler.oscDispatch(m_string.data(), m_string.size());
        else if (m_state == State::DcsPassthrough && !m_intermediatesOverflow)
            m_handler.dcsDispatch(m_leader, m_params, m_intermediates, m_intermediateCount, m_dcsFinal, m_string.data(),
                                  m_string.size());
    }
    if (m_string.capacity() > KeptStringCapacity)
        std::string().swap(m_string);
    else
        m_string.clear();
    m_stringTooLong = false;
    m_stringEscape = false;
}

size_t VTParser::decodeUtf8(const uint8_t* p, size_t i, size_t n)
{
    char32_t chars[DecodeBatch];
    size_t count = 0;
    while (i < n && count < DecodeBatch) {
        const uint8_t c = p[i];
        if (m_utf8Need) {
            if ((c & 0xC0) != 0x80) {
                // The sequence broke off: one replacement for it, then this byte anew.
                chars[count++] = 0xFFFD;
                m_utf8Need = 0;
                continue;
            }
            ++i;
            m_utf8 = (m_utf8 << 6) | (c & 0x3F);
            if (--m_utf8Need)
                continue;
            char32_t cp = m_utf8;
            if (cp < m_utf8Min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
            // C1 controls written as UTF-8 are not text and not obeyed either.
            if (cp < 0xA0)
                continue;
            chars[count++] = cp;
            continue;
        }
        if (c < 0x80)
            break;
        ++i;
        if (c >= 0xC2 && c <= 0xDF) {
            m_utf8 = c & 0x1F;
            m_utf8Need = 1;
            m_utf8Min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            m_utf8 = c & 0x0F;
            m_utf8Need = 2;
            m_utf8Min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            m_utf8 = c & 0x07;
            m_utf8Need = 3;
            m_utf8Min = 0x10000;
        } else {
            chars[count++] = 0xFFFD;
        }
    }
    if (count)
        m_handler.print(chars, count);
    return i;
}

size_t VTParser::ground(const uint8_t* p, size_t i, size_t n)
{
    while (i < n) {
        const uint8_t c = p[i];
        if (isPrintableAscii(c) && !m_utf8Need) {
            const size_t j = printableRunEnd(p, i + 1, n);
            m_handler.printAscii(reinterpret_cast<const char*>(p + i), j - i);
            i = j;
            continue;
        }
        if (c >= 0x80 || m_utf8Need) {
            i = decodeUtf8(p, i, n);
            continue;
        }
        ++i;
        if (c == ESC) {
            int value = 0;
            if (const size_t length = shortSgr(p + i, n - i, value)) {
                // No state to leave or enter: the sequence fields are cleared by the
                // next escape before anything reads them.
                m_handler.sgrDispatch(value);
                i += length;
                continue;
            }
            enterEscape();
            const size_t end = wholeCsi(p, i, n);
            if (end == 0)
                return i;
            // ESC [ parameters final, all of it here: the colour changes between the
            // words of coloured output, taken without a pass through the state machine.
            wholeCsiParams(p + i + 1, end - i - 2);
            m_state = State::Ground;
            m_handler.csiDispatch(m_leader, m_params, m_intermediates, m_intermediateCount, char(p[end - 1]));
            i = end;
        } else if (c != 0x7f && c != CAN && c != SUB) {
            m_handler.execute(c);
        }
    }
    return i;
}

// The end of a control sequence made only of digits, ';' and ':' and its final byte
// when it starts at i (just after ESC) and lies whole before n; 0 otherwise.
size_t VTParser::wholeCsi(const uint8_t* p, size_t i, size_t n)
{
    if (i >= n || p[i] != '[')
        return 0;
    size_t j = i + 1;
    while (j < n && ((p[j] >= '0' && p[j] <= '9') || p[j] == ';' || p[j] == ':'))
        ++j;
    if (j >= n || p[j] < 0x40 || p[j] > 0x7e)
        return 0;
    return j + 1;
}

// The parameters of a sequence wholeCsi() found, as param() would read them a byte at a
// time, in one tight loop: only digits, ';' and ':' are there.
void VTParser::wholeCsiParams(const uint8_t* p, size_t n)
{
    if (n == 0)
        return;
    int count = 0;
    int32_t value = VTParams::Omitted;
    const auto close = [&](bool continues) {
        if (count < VTParams::MaxCount) {
            m_params.values[count] = value;
            m_params.continues[count] = continues;
        }
        ++count;
        value = VTParams::Omitted;
    };
    for (size_t k = 0; k < n; ++k) {
        const uint8_t c = p[k];
        if (c >= '0' && c <= '9')
            value = std::min<int32_t>((value == VTParams::Omitted ? 0 : value) * 10 + (c - '0'), VTParams::MaxValue);
        else
            close(c == ':');
    }
    close(false);
    m_params.count = std::min(count, VTParams::MaxCount);
}

void VTParser::write(const char* bytes, size_t length)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    size_t i = 0;
    while (i < length) {
        if (m_state == State::Ground) {
            i = ground(p, i, length);
            continue;
        }

        if (m_state == State::OscString || m_state == State::DcsPassthrough || m_state == State::DcsIgnore
            || m_state == State::IgnoredString) {
            if (m_stringEscape) {
                m_stringEscape = false;
                endString(true);
                if (p[i] == '\\') {
                    ++i;
                    m_state = State::Ground;
                } else {
                    // Any other escape ends the string and starts a sequence of its own.
                    enterEscape();
                }
                continue;
            }
            // The content up to the next byte that can end it, in one step.
            const size_t j = stringRunEnd(p, i, length);
            if (m_state == State::OscString && m_string.empty() && !m_stringTooLong && j - i <= MaxString && j < length
                && (p[j] == BEL || (p[j] == ESC && j + 1 < length && p[j + 1] == '\\'))) {
                // A command that lies whole in this write (a link, a title) is handed on
                // where it stands, without a copy: a program that links each line sends
                // two with each.
                m_handler.oscDispatch(reinterpret_cast<const char*>(p + i), j - i);
                i = j + (p[j] == BEL ? 1 : 2);
                m_state = State::Ground;
                continue;
            }
            if (m_state == State::OscString || m_state == State::DcsPassthrough)
                stringBytes(p + i, j - i);
            i = j;
            if (i == length)
                break;
            const uint8_t c = p[i++];
            if (c == ESC) {
                m_stringEscape = true;
            } else if (c == BEL && m_state != State::DcsPassthrough && m_state != State::DcsIgnore) {
                endString(true);
                m_state = State::Ground;
            } else if (c == CAN || c == SUB) {
                endString(false);
                m_state = State::Ground;
            }
            continue;
        }

        const uint8_t c = p[i++];
        if (c == ESC) {
            enterEscape();
            continue;
        }
        if (c == CAN || c == SUB) {
            m_state = State::Ground;
            continue;
        }
        if (c >= 0x80 || c == 0x7f)
            continue;  // not part of any sequence in UTF-8 output
        const bool dcs = m_state == State::DcsEntry || m_state == State::DcsParam || m_state == State::DcsIntermediate;
        if (c < 0x20) {
            if (!dcs)
                m_handler.execute(c);
            continue;
        }

        switch (m_state) {
        case State::Escape:
        case State::EscapeIntermediate:
            if (c < 0x30) {
                collect(c);
                m_state = State::EscapeIntermediate;
            } else if (m_state == State::Escape && c == '[') {
                m_state = State::CsiEntry;
            } else if (m_state == State::Escape && c == ']') {
                m_state = State::OscString;
            } else if (m_state == State::Escape && c == 'P') {
                m_state = State::DcsEntry;
            } else if (m_state == State::Escape && (c == 'X' || c == '^' || c == '_')) {
                m_state = State::IgnoredString;
            } else {
                m_state = State::Ground;
                if (!m_intermediatesOverflow)
                    m_handler.escDispatch(m_intermediates, m_intermediateCount, char(c));
            }
            break;

        case State::CsiEntry:
        case State::CsiParam:
        case State::DcsEntry:
        case State::DcsParam: {
            const bool entry = m_state == State::CsiEntry || m_state == State::DcsEntry;
            if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
                param(c);
                m_state = dcs ? State::DcsParam : State::CsiParam;
            } else if (c >= 0x3c && c <= 0x3f) {
                if (entry) {
                    m_leader = char(c);
                    m_state = dcs ? State::DcsParam : State::CsiParam;
                } else {
                    m_state = dcs ? State::DcsIgnore : State::CsiIgnore;
                }
            } else if (c < 0x30) {
                collect(c);
                m_state = dcs ? State::DcsIntermediate : State::CsiIntermediate;
            } else {
                takeFinal(c, dcs);
            }
            break;
        }

        case State::CsiIntermediate:
        case State::DcsIntermediate:
            if (c < 0x30) {
                collect(c);
            } else if (c < 0x40) {
                m_state = dcs ? State::DcsIgnore : State::CsiIgnore;
            } else {
                takeFinal(c, dcs);
            }
            break;

        case State::CsiIgnore:
            if (c >= 0x40)
                m_state = State::Ground;
            break;

        default:
            break;
        }
    }
}
