#include "tests/OVTerminalText/ReferenceOutputHighlighter.h"

#include "OVTerminal/Text/HighlightCandidates.h"
#include "OVTerminal/Text/HighlightRules.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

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

// The first byte at or after p that is not plain text (or end). Eight bytes at a
// time while none of them is a control byte or DEL.
const char* skipPlainText(const char* p, const char* end)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        const uint64_t below20 = (word - kOnes * 0x20) & ~word & kHighs;
        const uint64_t del = word ^ (kOnes * 0x7f);
        const uint64_t isDel = (del - kOnes) & ~del & kHighs;
        if (below20 | isDel)
            break;
        p += 8;
    }
    while (p < end && isPlainTextByte(static_cast<unsigned char>(*p)))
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

// Calls f with each field between separators, empty ones included.
template <typename F>
void forEachField(QByteArrayView text, char separator, F&& f)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype next = text.indexOf(separator, start);
        if (next < 0) {
            f(text.sliced(start));
            return;
        }
        f(text.sliced(start, next - start));
        start = next + 1;
    }
}

// A decimal number made of digits only; huge values saturate (they are never
// a code or mode we act on).
std::optional<int> decimal(QByteArrayView text)
{
    if (text.isEmpty())
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value > 100000 ? value : value * 10 + (c - '0');
    }
    return value;
}

// The SGR code of one ";"-separated parameter: its first non-empty part before any
// ":", as a decimal number; 0 when empty or not a number.
int sgrCode(QByteArrayView field)
{
    std::optional<int> code;
    forEachField(field, ':', [&](QByteArrayView part) {
        if (!code && !part.isEmpty())
            code = decimal(part).value_or(0);
    });
    return code.value_or(0);
}

}  // namespace

qsizetype ReferenceOutputHighlighter::completeUTF8Prefix(QByteArrayView bytes)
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

bool ReferenceOutputHighlighter::decorating() const
{
    return m_enabled && !m_alternateScreen && m_foregroundIsDefault && m_backgroundIsDefault && !m_inverse;
}

QByteArray ReferenceOutputHighlighter::process(QByteArrayView chunk)
{
    QByteArray out;
    out.reserve(chunk.size() + 64);
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    // Everything but plain text passes unchanged: such bytes are copied a stretch at a
    // time, from `pass` up to the next text.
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
            p = skipPlainText(p, end);
            if (p == start) {
                // A control byte without text before it.
            } else if (p == end) {
                passUpTo(start);
                m_run.append(start, p - start);
                pass = end;
                break;
            } else {
                // The run ends here: what was held goes out with it, else it goes out
                // straight from the chunk.
                passUpTo(start);
                if (m_run.isEmpty()) {
                    emitText(out, QByteArrayView(start, p - start));
                } else {
                    m_run.append(start, p - start);
                    emitRun(out, true, true);
                }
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
                m_csiBytes.resize(0);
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
            if (p > start) {
                const qsizetype room = kMaxCSIBytes - m_csiBytes.size();
                if (room > 0)
                    m_csiBytes.append(start, std::min<qsizetype>(room, p - start));
            }
            if (p == end)
                break;
            const char final = *p++;
            handleCSI(m_csiBytes, final);
            m_state = ParseState::ground;
            break;
        }
        case ParseState::string: {
            // A control string's content (a title, a link, a clipboard copy) passes in one go.
            while (p < end && *p != 0x07 && *p != kEsc)
                ++p;
            if (p == end)
                break;
            const char b = *p++;
            m_state = b == 0x07 ? ParseState::ground : ParseState::stringEscape;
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
    return out;
}

void ReferenceOutputHighlighter::resume(bool foregroundIsDefault, bool backgroundIsDefault, bool inverse,
                                        bool alternateScreen, const QString& lineContext)
{
    m_state = ParseState::ground;
    m_csiBytes.clear();
    m_run.clear();
    m_foregroundIsDefault = foregroundIsDefault;
    m_backgroundIsDefault = backgroundIsDefault;
    m_inverse = inverse;
    m_alternateScreen = alternateScreen;
    clearContext();
    appendContext(lineContext);
}

QByteArray ReferenceOutputHighlighter::flush()
{
    QByteArray out;
    emitRun(out, true, true);
    return out;
}

void ReferenceOutputHighlighter::emitRun(QByteArray& out, bool final, bool forceComplete)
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

void ReferenceOutputHighlighter::emitText(QByteArray& out, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    const Encoding encoding = encodingOf(bytes);
    if (encoding == Encoding::invalid) {
        out.append(bytes);
        clearContext();
        return;
    }
    const bool ascii = encoding == Encoding::ascii;
    if (ascii && !(decorating() && mayMatch(bytes))) {
        // Nothing to find: the text is neither decoded nor searched.
        out.append(bytes);
        appendContextASCII(bytes);
        return;
    }
    decode(bytes, encoding, m_text);
    bool decorated = false;
    if (decorating()) {
        materializeContext();
        try {
            HighlightRules::decorations(m_text, m_lineContext, m_decorations);
            decorated = !m_decorations.empty();
        } catch (const OVError&) {
            // A search that gives up (it never should on runs this short) costs the
            // colours, never the output.
            decorated = false;
        }
    }
    if (decorated)
        appendDecorated(out, bytes, ascii);
    else
        out.append(bytes);
    if (ascii) {
        appendContextASCII(bytes);
    } else {
        materializeContext();
        appendContext(m_text);
    }
}

// Most output has nothing the rules look for: a look at the bytes of the line so far
// and the new text tells, and spares decoding them for the rules and the search.
bool ReferenceOutputHighlighter::mayMatch(QByteArrayView bytes)
{
    if (m_lineContext.isEmpty() && m_contextASCII.isEmpty())
        return HighlightDetail::mayHaveCandidatesASCII(bytes.data(), bytes.size());
    m_scanned.resize(m_lineContext.size() + m_contextASCII.size() + bytes.size());
    char* out = m_scanned.data();
    for (const QChar c : std::as_const(m_lineContext)) {
        if (c.unicode() >= 0x80)
            return true;
        *out++ = char(c.unicode());
    }
    std::memcpy(out, m_contextASCII.constData(), size_t(m_contextASCII.size()));
    std::memcpy(out + m_contextASCII.size(), bytes.data(), size_t(bytes.size()));
    return HighlightDetail::mayHaveCandidatesASCII(m_scanned.constData(), m_scanned.size());
}

// Printable ASCII and TAB are one character each and never join the character before
// them: the line's ASCII tail is kept as bytes and decoded only when asked for.
void ReferenceOutputHighlighter::appendContextASCII(QByteArrayView bytes)
{
    m_contextASCII.append(bytes);
    // The last 200 bytes are the last 200 characters: the rest of the line can go.
    if (m_contextASCII.size() >= 2 * kMaxContextCharacters) {
        m_contextASCII.remove(0, m_contextASCII.size() - kMaxContextCharacters);
        m_lineContext.resize(0);
    }
}

void ReferenceOutputHighlighter::materializeContext() const
{
    if (m_contextASCII.isEmpty())
        return;
    const QString tail = QString::fromLatin1(m_contextASCII);
    m_contextASCII.resize(0);
    const_cast<ReferenceOutputHighlighter*>(this)->appendContext(tail);
}

void ReferenceOutputHighlighter::clearContext()
{
    // Emptied, not cleared: the room stays for the next line.
    m_lineContext.resize(0);
    m_contextASCII.resize(0);
}

// Writes `bytes` with the decorations around their ranges. The ranges are in UTF-16
// positions of the decoded text; for ASCII they are byte offsets too, otherwise the
// walk through the bytes counts units as it goes (ranges never split a character).
void ReferenceOutputHighlighter::appendDecorated(QByteArray& out, QByteArrayView bytes, bool ascii) const
{
    // Written in place: room for the text and the longest sequences around each range.
    constexpr qsizetype kSequenceRoom = 2 * HighlightRules::kMaxSequenceLength;
    const qsizetype before = out.size();
    out.resize(before + bytes.size() + qsizetype(m_decorations.size()) * kSequenceRoom);
    char* w = out.data() + before;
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
    out.resize(w - out.constData());
}

void ReferenceOutputHighlighter::handleCSI(QByteArrayView params, char final)
{
    const bool isPrivate = !params.isEmpty() && params.front() == '?';
    if (isPrivate)
        params = params.sliced(1);
    // Cursor movement and screen edits break the text of the line.
    if (final != 'K' && final != 'm')
        clearContext();

    if (isPrivate) {
        if (final != 'h' && final != 'l')
            return;
        bool alternate = false;
        forEachField(params, ';', [&](QByteArrayView field) {
            if (const auto mode = decimal(field); mode && (*mode == 47 || *mode == 1047 || *mode == 1049))
                alternate = true;
        });
        if (alternate)
            m_alternateScreen = final == 'h';
        return;
    }
    if (final != 'm')
        return;

    if (params.isEmpty()) {
        m_foregroundIsDefault = true;
        m_backgroundIsDefault = true;
        m_inverse = false;
        return;
    }
    const bool hasColon = params.contains(':');
    // At most 64 parameter bytes, so at most 65 codes.
    std::array<int, kMaxCSIBytes + 1> codes;
    qsizetype count = 0;
    forEachField(params, ';', [&](QByteArrayView field) { codes[size_t(count++)] = sgrCode(field); });
    for (qsizetype i = 0; i < count; ++i) {
        const int code = codes[size_t(i)];
        if (code == 0) {
            m_foregroundIsDefault = true;
            m_backgroundIsDefault = true;
            m_inverse = false;
        } else if (code == 7) {
            m_inverse = true;
        } else if (code == 27) {
            m_inverse = false;
        } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
            m_foregroundIsDefault = false;
        } else if (code == 39) {
            m_foregroundIsDefault = true;
        } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
            m_backgroundIsDefault = false;
        } else if (code == 49) {
            m_backgroundIsDefault = true;
        } else if (code == 38 || code == 48) {
            if (code == 38)
                m_foregroundIsDefault = false;
            else
                m_backgroundIsDefault = false;
            // 38;5;n and 38;2;r;g;b: the colour's own numbers are not SGR codes.
            if (i + 1 < count && !hasColon) {
                if (codes[size_t(i + 1)] == 5)
                    i += 2;
                else if (codes[size_t(i + 1)] == 2)
                    i += 4;
            }
        }
    }
}

void ReferenceOutputHighlighter::appendContext(const QString& text)
{
    m_lineContext += text;
    const qsizetype size = m_lineContext.size();
    // Each character is at least one UTF-16 unit: a short context needs no count.
    if (size <= kMaxContextCharacters)
        return;
    // Printable ASCII and TAB are one character each: when the last 201 units are
    // such, the last 200 are the last 200 characters.
    const QStringView last = QStringView(m_lineContext).last(kMaxContextCharacters + 1);
    if (std::all_of(last.begin(), last.end(),
                    [](QChar c) { return (c.unicode() >= 0x20 && c.unicode() < 0x80) || c == u'\t'; })) {
        m_lineContext.remove(0, size - kMaxContextCharacters);
        return;
    }

    // Only the tail can hold the last 200 characters: look for boundaries in the last
    // stretch rather than over a whole long run. The stretch never starts inside a
    // surrogate pair or a run of flag letters (which pair up from the run's start).
    constexpr qsizetype kTail = 1024;
    qsizetype tailStart = std::max<qsizetype>(0, size - kTail);
    const auto isRegionalIndicatorAt = [this](qsizetype i) {
        return i >= 0 && i + 1 < m_lineContext.size() && m_lineContext[i].isHighSurrogate()
               && m_lineContext[i + 1].isLowSurrogate()
               && QChar::surrogateToUcs4(m_lineContext[i], m_lineContext[i + 1]) >= 0x1F1E6
               && QChar::surrogateToUcs4(m_lineContext[i], m_lineContext[i + 1]) <= 0x1F1FF;
    };
    if (tailStart > 0 && m_lineContext[tailStart].isLowSurrogate())
        --tailStart;
    while (tailStart >= 2 && isRegionalIndicatorAt(tailStart - 2))
        tailStart -= 2;

    qsizetype keepFrom = -1;
    if (tailStart > 0) {
        QTextBoundaryFinder tail(QTextBoundaryFinder::Grapheme, m_lineContext.constData() + tailStart,
                                 size - tailStart);
        tail.toEnd();
        qsizetype kept = 0;
        while (kept < kMaxContextCharacters && tail.toPreviousBoundary() > 0)
            ++kept;
        const qsizetype position = tail.position();
        // The first character of the stretch may be cut wrongly; a boundary after it
        // is sound.
        if (kept == kMaxContextCharacters && tail.toPreviousBoundary() > 0)
            keepFrom = tailStart + position;
    }
    if (keepFrom < 0) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_lineContext);
        finder.toEnd();
        qsizetype kept = 0;
        while (kept < kMaxContextCharacters && finder.toPreviousBoundary() > 0)
            ++kept;
        keepFrom = finder.position();
    }
    if (keepFrom > 0)
        m_lineContext.remove(0, keepFrom);
}

void ReferenceOutputHighlighter::removeLastContextCharacter()
{
    if (!m_contextASCII.isEmpty()) {
        m_contextASCII.chop(1);
        return;
    }
    if (m_lineContext.isEmpty())
        return;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_lineContext);
    finder.toEnd();
    const qsizetype start = finder.toPreviousBoundary();
    m_lineContext.truncate(start < 0 ? 0 : start);
}
