#include "OVTerminal/Text/OutputHighlighter.h"

#include "OVTerminal/Text/HighlightRules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr char kEsc = 0x1b;

// A chunk this small is interactive output (an echo, a prompt): show it at once.
constexpr qsizetype kSmallChunk = 256;
// Never hold back more than this much plain text waiting for a word's end.
constexpr qsizetype kMaxHeldRun = 512;

constexpr bool isPlainTextByte(unsigned char b)
{
    return b == 0x09 || (b >= 0x20 && b != 0x7f);
}

// The first byte at or after p that is not plain text (or end), sixteen bytes at a
// time where SSE2 is there, else eight. `beyondASCII` is set when a byte passed over
// is 0x80 or above, so that a run seen to be ASCII here is not checked again.
const char* skipPlainText(const char* p, const char* end, bool& beyondASCII)
{
#ifdef __SSE2__
    const __m128i controlLimit = _mm_set1_epi8(0x1f);
    const __m128i tab = _mm_set1_epi8(0x09);
    const __m128i del = _mm_set1_epi8(0x7f);
    int highs = 0;
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned v <= 0x1f, TAB aside, or DEL.
        const __m128i control = _mm_andnot_si128(_mm_cmpeq_epi8(v, tab),
                                                 _mm_cmpeq_epi8(_mm_min_epu8(v, controlLimit), v));
        const int stops = _mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(v, del)));
        const int high = _mm_movemask_epi8(v);
        if (stops) {
            const int at = __builtin_ctz(unsigned(stops));
            highs |= high & ((1 << at) - 1);
            beyondASCII = beyondASCII || highs != 0;
            return p + at;
        }
        highs |= high;
        p += 16;
    }
    beyondASCII = beyondASCII || highs != 0;
#else
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    uint64_t highs = 0;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        const uint64_t below20 = (word - kOnes * 0x20) & ~word & kHighs;
        const uint64_t del = word ^ (kOnes * 0x7f);
        const uint64_t isDel = (del - kOnes) & ~del & kHighs;
        if (below20 | isDel)
            break;
        highs |= word;
        p += 8;
    }
    beyondASCII = beyondASCII || (highs & kHighs) != 0;
#endif
    unsigned char high = 0;
    while (p < end && isPlainTextByte(static_cast<unsigned char>(*p)))
        high |= static_cast<unsigned char>(*p++);
    beyondASCII = beyondASCII || high >= 0x80;
    return p;
}

// The first control byte (below 0x20) at or after p, or end: where a control string's
// content may end. Sixteen bytes at a time where SSE2 is there: a program that links
// each line sends a string with each, longer than the text it links.
const char* skipStringContent(const char* p, const char* end)
{
#ifdef __SSE2__
    const __m128i controlLimit = _mm_set1_epi8(0x1f);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int stops = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, controlLimit), v));
        if (stops)
            return p + __builtin_ctz(unsigned(stops));
        p += 16;
    }
#endif
    while (p < end && static_cast<unsigned char>(*p) >= 0x20)
        ++p;
    return p;
}

enum class Encoding { ascii, utf8, invalid };

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Encoding encodingOf(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    // Plain ASCII, eight bytes at a time.
    const auto skipASCII = [p, n](qsizetype i) {
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        while (i < n && p[i] < 0x80)
            ++i;
        return i;
    };
    qsizetype i = skipASCII(0);
    if (i == n)
        return Encoding::ascii;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            i = skipASCII(i);
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            if (c == 0xe0)
                low = 0xa0;
            else if (c == 0xed)
                high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f;
        } else {
            return Encoding::invalid;
        }
        if (n - i < length)
            return Encoding::invalid;
        if (p[i + 1] < low || p[i + 1] > high)
            return Encoding::invalid;
        for (int k = 2; k < length; ++k) {
            if ((p[i + k] & 0xc0) != 0x80)
                return Encoding::invalid;
        }
        i += length;
    }
    return Encoding::utf8;
}

// Decodes valid UTF-8 into `text`, reusing its buffer.
void decode(QByteArrayView bytes, Encoding encoding, QString& text)
{
    if (encoding != Encoding::ascii) {
        text = QString::fromUtf8(bytes);
        return;
    }
    text.resize(bytes.size());
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char c : bytes)
        *out++ = char16_t(static_cast<unsigned char>(c));
}

// Bytes of the UTF-8 character that starts with `lead`, and the UTF-16 units it takes.
inline void characterSize(unsigned char lead, qsizetype& bytes, qsizetype& units)
{
    if (lead < 0xc0) {
        bytes = 1;
        units = 1;
    } else if (lead < 0xe0) {
        bytes = 2;
        units = 1;
    } else if (lead < 0xf0) {
        bytes = 3;
        units = 1;
    } else {
        bytes = 4;
        units = 2;
    }
}

}  // namespace

// What process() and flush() return, written in place: most of it is long stretches
// copied from the chunk, and the rest is small pieces that should not each cost a
// call into QByteArray.
//
// It is written into the highlighter's own buffer, handed out as a shared copy: once
// the caller has let go of the last result, the next one reuses its memory, so a
// stream of large chunks costs no allocation and no fresh pages each. Room for the
// decorations is there from the start, so it rarely has to grow.
class OutputHighlighter::Output {
public:
    Output(QByteArray& storage, qsizetype expected) : m_bytes(storage)
    {
        const qsizetype wanted = std::max<qsizetype>(expected + expected / 8, 64);
        if (!m_bytes.isDetached() || m_bytes.capacity() > kMaxKeptOutput)
            m_bytes = QByteArray();
        m_bytes.resize(std::max(wanted, m_bytes.capacity()));
        m_end = m_bytes.data() + m_bytes.size();
        m_write = m_bytes.data();
    }

    // Room for n more bytes at the returned position; commit() says how many were used.
    char* room(qsizetype n)
    {
        if (m_end - m_write < n) {
            const qsizetype used = m_write - m_bytes.data();
            m_bytes.resize(std::max(2 * m_bytes.size(), used + n));
            m_end = m_bytes.data() + m_bytes.size();
            m_write = m_bytes.data() + used;
        }
        return m_write;
    }
    void commit(char* end) { m_write = end; }
    void append(const char* data, qsizetype n)
    {
        if (n <= 0)
            return;
        char* w = room(n);
        std::memcpy(w, data, size_t(n));
        m_write = w + n;
    }
    void append(QByteArrayView bytes) { append(bytes.data(), bytes.size()); }

    QByteArray take()
    {
        m_bytes.resize(m_write - m_bytes.data());
        return m_bytes;
    }

private:
    QByteArray& m_bytes;
    char* m_write = nullptr;
    char* m_end = nullptr;
};

qsizetype OutputHighlighter::completeUTF8Prefix(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    if (n == 0)
        return 0;
    qsizetype i = n - 1;
    const qsizetype lowest = n >= 4 ? n - 4 : 0;
    while (i >= lowest && (static_cast<unsigned char>(bytes[i]) & 0xc0) == 0x80) {
        if (i == lowest)
            return n;  // no lead byte among the last four
        --i;
    }
    const auto lead = static_cast<unsigned char>(bytes[i]);
    qsizetype announced = 0;
    if ((lead & 0xe0) == 0xc0)
        announced = 2;
    else if ((lead & 0xf0) == 0xe0)
        announced = 3;
    else if ((lead & 0xf8) == 0xf0)
        announced = 4;
    if (announced > n - i)
        return i;
    return n;
}

QByteArray OutputHighlighter::process(QByteArrayView chunk)
{
    Output out(m_output, chunk.size() + 64);
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    // What goes out unchanged (escape sequences, control strings, text left without
    // decoration) is copied a stretch at a time, from `pass` up to the next thing
    // written otherwise.
    const char* pass = p;
    const auto passUpTo = [&](const char* to) {
        if (to > pass)
            out.append(pass, to - pass);
        pass = to;
    };
    while (p < end) {
        switch (m_state) {
        case ParseState::ground: {
            // Plain text (TAB, 0x20-0x7E, 0x80-0xFF) is collected in one go.
            const char* const start = p;
            bool beyondASCII = false;
            p = skipPlainText(p, end, beyondASCII);
            if (p == start) {
                // A control byte without text before it.
            } else if (p == end) {
                passUpTo(start);
                m_run.append(start, p - start);
                pass = end;
                break;
            } else if (m_run.isEmpty()) {
                // The run lies whole in the chunk: it stays in the stretch passing
                // through unless it gets decorations.
                const QByteArrayView text(start, p - start);
                bool ascii = !beyondASCII;
                if (prepareText(text, ascii)) {
                    passUpTo(start);
                    appendDecorated(out, text, ascii);
                    pass = p;
                }
            } else {
                // The run ends here: what was held goes out with it.
                passUpTo(start);
                m_run.append(start, p - start);
                emitRun(out, true, true);
                pass = p;
            }
            if (!m_run.isEmpty()) {
                // A held run (from the chunk before) ends at this byte.
                passUpTo(p);
                emitRun(out, true, true);
            }
            const auto b = static_cast<unsigned char>(*p++);
            if (b == 0x1b) {
                m_state = ParseState::escape;
            } else if (b == 0x0d || b == 0x0a) {
                clearContext();
            } else if (b == 0x08) {
                removeLastContextCharacter();
            }
            break;
        }
        case ParseState::escape: {
            const auto b = static_cast<unsigned char>(*p++);
            if (b == 'P' || b == 'X' || b == ']' || b == '^' || b == '_') {
                m_state = ParseState::string;
            } else if (b == '[') {
                m_csiLength = 0;
                m_state = ParseState::csi;
            } else if (b == 'c') {
                m_foregroundIsDefault = true;
                m_backgroundIsDefault = true;
                m_inverse = false;
                m_alternateScreen = false;
                clearContext();
                m_state = ParseState::ground;
            } else if (b >= 0x20 && b <= 0x2f) {
                // intermediate bytes: the sequence goes on
            } else {
                m_state = ParseState::ground;
            }
            break;
        }
        case ParseState::csi: {
            // Parameter and intermediate bytes up to the final byte, in one go.
            const char* const start = p;
            while (p < end && (static_cast<unsigned char>(*p) < 0x40 || static_cast<unsigned char>(*p) > 0x7e))
                ++p;
            if (p == end) {
                keepCSIBytes(start, p);
                break;
            }
            const char final = *p++;
            if (m_csiLength == 0) {
                // Only the first kMaxCSIBytes count, as for one split between chunks.
                handleCSI(QByteArrayView(start, std::min<qsizetype>(kMaxCSIBytes, p - 1 - start)), final);
            } else {
                keepCSIBytes(start, p - 1);
                handleCSI(QByteArrayView(m_csiBytes.data(), m_csiLength), final);
            }
            m_state = ParseState::ground;
            break;
        }
        case ParseState::string: {
            // A control string's content (a title, a link, a clipboard copy) passes in one
            // go; of the controls in it, only BEL and ESC end it.
            p = skipStringContent(p, end);
            if (p == end)
                break;
            const char b = *p++;
            if (b == 0x07)
                m_state = ParseState::ground;
            else if (b == kEsc)
                m_state = ParseState::stringEscape;
            break;
        }
        case ParseState::stringEscape: {
            const char b = *p++;
            m_state = b == '\\' ? ParseState::ground : ParseState::string;
            break;
        }
        }
    }
    passUpTo(end);
    if (m_state == ParseState::ground && !m_run.isEmpty())
        emitRun(out, chunk.size() < kSmallChunk || m_run.size() > kMaxHeldRun, false);
    return out.take();
}

void OutputHighlighter::resume(bool foregroundIsDefault, bool backgroundIsDefault, bool inverse, bool alternateScreen,
                               const QString& lineContext)
{
    m_state = ParseState::ground;
    m_csiLength = 0;
    m_run.clear();
    m_foregroundIsDefault = foregroundIsDefault;
    m_backgroundIsDefault = backgroundIsDefault;
    m_inverse = inverse;
    m_alternateScreen = alternateScreen;
    clearContext();
    appendContext(lineContext);
}

QByteArray OutputHighlighter::flush()
{
    Output out(m_output, m_run.size() + 64);
    emitRun(out, true, true);
    return out.take();
}

void OutputHighlighter::emitRun(Output& out, bool final, bool forceComplete)
{
    if (m_run.isEmpty())
        return;
    const qsizetype complete = forceComplete ? m_run.size() : completeUTF8Prefix(m_run);
    qsizetype cut = complete;
    if (!final) {
        cut = 0;
        for (qsizetype i = complete; i > 0; --i) {
            const char c = m_run[i - 1];
            if (c == ' ' || c == '\t') {
                cut = i;
                break;
            }
        }
    }
    if (cut == 0)
        return;
    emitText(out, QByteArrayView(m_run).first(cut));
    m_run.remove(0, cut);
}

void OutputHighlighter::emitText(Output& out, QByteArrayView bytes)
{
    bool ascii = false;
    if (prepareText(bytes, ascii))
        appendDecorated(out, bytes, ascii);
    else
        out.append(bytes);
}

// Finds the decorations of the text (in m_decorations) and takes it into the line's
// context; true when there are any to write. `ascii` comes in true when the caller
// saw that the bytes are all ASCII, and goes out saying whether they are.
bool OutputHighlighter::prepareText(QByteArrayView bytes, bool& ascii)
{
    if (bytes.isEmpty())
        return false;
    const Encoding encoding = ascii ? Encoding::ascii : encodingOf(bytes);
    if (encoding == Encoding::invalid) {
        clearContext();
        return false;
    }
    ascii = encoding == Encoding::ascii;
    qsizetype candidateTail = -1;
    if (ascii) {
        if (decorating() && (m_lineContext.isEmpty() || adoptASCIIContext()))
            return prepareASCII(bytes);
        if (!decorating() || !mayMatch(bytes, candidateTail)) {
            // Nothing to find: the text is neither decoded nor searched.
            appendContextASCII(bytes);
            return false;
        }
    }
    decode(bytes, encoding, m_text);
    bool decorated = false;
    if (decorating()) {
        materializeContext();
        try {
            // The search text ends where the bytes looked at end, and its start can
            // only have been cut: the positions before the first that may start a
            // match are as quiet in it.
            const qsizetype searched = m_lineContext.size() + m_text.size();
            const qsizetype quietHead = candidateTail < 0 ? 0 : std::max<qsizetype>(0, searched - candidateTail);
            HighlightRules::decorations(m_text, m_lineContext, m_decorations, quietHead);
            decorated = !m_decorations.empty();
        } catch (const OVError&) {
            // A search that gives up (it never should on runs this short) costs the
            // colours, never the output.
            decorated = false;
        }
    }
    if (ascii) {
        appendContextASCII(bytes);
    } else {
        materializeContext();
        appendContext(m_text);
    }
    return decorated;
}

// Writes `bytes` with the decorations around their ranges. The ranges are in UTF-16
// positions of the decoded text; for ASCII they are byte offsets too, otherwise the
// walk through the bytes counts units as it goes (ranges never split a character).
void OutputHighlighter::appendDecorated(Output& out, QByteArrayView bytes, bool ascii) const
{
    // Written in place: room for the text and the longest sequences around each range.
    constexpr qsizetype kSequenceRoom = 2 * HighlightRules::kMaxSequenceLength;
    char* w = out.room(bytes.size() + qsizetype(m_decorations.size()) * kSequenceRoom);
    const auto copy = [&w](QByteArrayView part) {
        std::memcpy(w, part.data(), size_t(part.size()));
        w += part.size();
    };
    qsizetype byte = 0;  // the walk's position in bytes
    qsizetype unit = 0;  // and in UTF-16 units
    const auto byteAt = [&](qsizetype target) {
        if (ascii)
            return target;
        while (unit < target) {
            qsizetype length = 0, units = 0;
            characterSize(static_cast<unsigned char>(bytes[byte]), length, units);
            byte += length;
            unit += units;
        }
        return byte;
    };
    qsizetype written = 0;
    for (const HighlightRules::Decoration& decoration : m_decorations) {
        const qsizetype start = byteAt(decoration.start);
        const qsizetype end = byteAt(decoration.end);
        copy(bytes.sliced(written, start - written));
        w = HighlightRules::writeOpening(w, decoration.style);
        copy(bytes.sliced(start, end - start));
        w = HighlightRules::writeClosing(w, decoration.style);
        written = end;
    }
    copy(bytes.sliced(written));
    out.commit(w);
}
