#include "OVTerminal/Text/OutputHighlighter.h"

#include "OVTerminal/Text/HighlightCandidates.h"

#include <QTextBoundaryFinder>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

// The text of the line so far, which the rules see before each new run.

namespace {

// memcpy for the few dozen bytes of a run of text: the library's version costs more
// than the copy at these sizes.
inline void copyBytes(char* to, const char* from, qsizetype n)
{
    if (n > 256) {
        std::memcpy(to, from, size_t(n));
        return;
    }
#ifdef __SSE2__
    if (n >= 16) {
        qsizetype k = 0;
        for (; k + 16 <= n; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
        if (k < n)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
        return;
    }
#endif
    // Two overlapping words cover every length between one word and two.
    if (n >= 8) {
        uint64_t first, last;
        std::memcpy(&first, from, 8);
        std::memcpy(&last, from + n - 8, 8);
        std::memcpy(to, &first, 8);
        std::memcpy(to + n - 8, &last, 8);
    } else if (n >= 4) {
        uint32_t first, last;
        std::memcpy(&first, from, 4);
        std::memcpy(&last, from + n - 4, 4);
        std::memcpy(to, &first, 4);
        std::memcpy(to + n - 4, &last, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

}  // namespace

// A line that holds characters beyond ASCII: a look at the bytes of the line so far
// and the new text tells whether the rules may find anything, and spares decoding
// them for the rules and the search when they cannot. `candidateTail` tells how far
// from the end of the bytes looked at the first position that may start a match lies
// (-1 when not known), so that the search for candidates can pass over the positions
// before it.
bool OutputHighlighter::mayMatch(QByteArrayView bytes, qsizetype& candidateTail)
{
    candidateTail = -1;
    const size_t size = size_t(m_lineContext.size() + m_contextASCIILength + bytes.size());
    if (m_scanned.size() < size)
        m_scanned.resize(size);
    char* out = m_scanned.data();
    for (const QChar c : std::as_const(m_lineContext)) {
        if (c.unicode() >= 0x80)
            return true;
        *out++ = char(c.unicode());
    }
    std::memcpy(out, m_contextASCII.data(), size_t(m_contextASCIILength));
    std::memcpy(out + m_contextASCIILength, bytes.data(), size_t(bytes.size()));
    const qsizetype first = HighlightDetail::firstCandidateASCII(m_scanned.data(), qsizetype(size));
    if (first < 0)
        return false;
    candidateTail = qsizetype(size) - first;
    return true;
}

// A run of plain ASCII on a line of plain ASCII: found and matched on the bytes as
// they stand, the run written right after the line's bytes when there is room.
bool OutputHighlighter::prepareASCII(QByteArrayView bytes)
{
    const qsizetype contextLength = m_contextASCIILength;
    const qsizetype n = bytes.size();
    const qsizetype length = contextLength + n;
    const char* line = m_contextASCII.data();
    const bool inPlace = length <= kContextRoom;
    if (inPlace) {
        copyBytes(m_contextASCII.data() + contextLength, bytes.data(), n);
    } else {
        if (m_scanned.size() < size_t(length))
            m_scanned.resize(size_t(length));
        std::memcpy(m_scanned.data(), line, size_t(contextLength));
        std::memcpy(m_scanned.data() + contextLength, bytes.data(), size_t(n));
        line = m_scanned.data();
    }

    HighlightDetail::Candidates& candidates = m_candidates;
    // The line so far was scanned with the runs before (and may have grown since): only
    // its end and the new run are looked at. Where that end lies is worked out only
    // now: most lines end before they grow.
    if (m_listedLength >= 0 && m_listedLength <= contextLength)
        HighlightDetail::extendCandidatesASCII(line, length, candidates,
                                               HighlightDetail::settledCandidatesASCII(line, m_listedLength));
    else
        HighlightDetail::findCandidatesASCII(line, length, candidates);
    if (candidates.empty()) {
        m_listedLength = inPlace ? length : -1;
        takeIntoContext(inPlace ? line + contextLength : bytes.data(), n);
        return false;
    }

    // The rules see the line's last 200 characters before the run, and from now on
    // that is the part of the line they were shown.
    const qsizetype cut = std::max<qsizetype>(0, contextLength - kMaxContextCharacters);
    if (cut > 0)
        HighlightDetail::findCandidatesASCII(line + cut, length - cut, candidates);
    // From here on these bytes stand at the start of the line's bytes (the line is
    // cut to its end when it has no room there).
    m_listedLength = inPlace ? length - cut : -1;
    if (!HighlightRules::decorationsASCII(line + cut, length - cut, contextLength - cut, candidates, m_decorations)) {
        // The bytes could not tell: the search on text decides.
        try {
            m_text = QString::fromLatin1(bytes);
            HighlightRules::decorations(m_text, QString::fromLatin1(line + cut, contextLength - cut), m_decorations);
        } catch (const OVError&) {
            // A search that gives up costs the colours, never the output.
            m_decorations.clear();
        }
    }
    const bool decorated = !m_decorations.empty();

    if (cut > 0)
        std::memmove(m_contextASCII.data(), m_contextASCII.data() + cut,
                     size_t(inPlace ? length - cut : contextLength - cut));
    m_contextASCIILength = contextLength - cut;
    m_contextDecoded = m_contextASCIILength;
    takeIntoContext(inPlace ? m_contextASCII.data() + m_contextASCIILength : bytes.data(), n);
    return decorated;
}

// Puts a decoded line of plain ASCII back into bytes, where the rules can search it
// without decoding; false when the line holds anything else.
bool OutputHighlighter::adoptASCIIContext()
{
    const qsizetype decoded = m_lineContext.size();
    if (decoded == 0)
        return true;
    if (decoded > kMaxContextCharacters)
        return false;
    const char16_t* const units = reinterpret_cast<const char16_t*>(m_lineContext.constData());
    if (!std::all_of(units, units + decoded, [](char16_t c) { return c == u'\t' || (c >= 0x20 && c < 0x7f); }))
        return false;
    char* const bytes = m_contextASCII.data();
    std::memmove(bytes + decoded, bytes, size_t(m_contextASCIILength));
    for (qsizetype i = 0; i < decoded; ++i)
        bytes[i] = char(units[i]);
    m_contextASCIILength += decoded;
    m_contextDecoded = decoded;
    m_listedLength = -1;
    m_lineContext.resize(0);
    return true;
}

// Printable ASCII and TAB are one character each and never join the character before
// them: the line's ASCII tail is kept as bytes and decoded only when asked for. The
// bytes may already stand at the end of the line's bytes.
void OutputHighlighter::takeIntoContext(const char* bytes, qsizetype n)
{
    char* const line = m_contextASCII.data();
    const qsizetype pending = m_contextASCIILength - m_contextDecoded;
    if (pending + n < 2 * kMaxContextCharacters) {
        if (bytes != line + m_contextASCIILength)
            copyBytes(line + m_contextASCIILength, bytes, n);
        m_contextASCIILength += n;
        return;
    }
    // The last 200 bytes are the last 200 characters: the rest of the line can go.
    if (n >= kMaxContextCharacters) {
        std::memmove(line, bytes + n - kMaxContextCharacters, size_t(kMaxContextCharacters));
    } else {
        const qsizetype kept = kMaxContextCharacters - n;
        std::memmove(line, line + m_contextASCIILength - kept, size_t(kept));
        std::memmove(line + kept, bytes, size_t(n));
    }
    m_contextASCIILength = kMaxContextCharacters;
    m_contextDecoded = 0;
    m_listedLength = -1;
    m_lineContext.resize(0);
}

void OutputHighlighter::materializeContext() const
{
    if (m_contextASCIILength == 0)
        return;
    const QString tail = QString::fromLatin1(m_contextASCII.data(), m_contextASCIILength);
    m_contextASCIILength = 0;
    m_contextDecoded = 0;
    m_listedLength = -1;
    const_cast<OutputHighlighter*>(this)->appendContext(tail);
}

void OutputHighlighter::clearContext()
{
    // Emptied, not cleared: the room stays for the next line. Most lines are held as
    // bytes alone, and resizing an empty string still costs a call.
    if (!m_lineContext.isEmpty())
        m_lineContext.resize(0);
    m_contextASCIILength = 0;
    m_contextDecoded = 0;
    m_listedLength = -1;
}

void OutputHighlighter::appendContext(const QString& text)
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

void OutputHighlighter::removeLastContextCharacter()
{
    if (m_contextASCIILength > 0) {
        --m_contextASCIILength;
        m_contextDecoded = std::min(m_contextDecoded, m_contextASCIILength);
        m_listedLength = -1;
        return;
    }
    if (m_lineContext.isEmpty())
        return;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_lineContext);
    finder.toEnd();
    const qsizetype start = finder.toPreviousBoundary();
    m_lineContext.truncate(start < 0 ? 0 : start);
}
