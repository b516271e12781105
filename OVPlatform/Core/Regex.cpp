/*
 * Compiles an ICU pattern once into a prototype and gives each search its own clone, taken under a
 * mutex, so one OVRegex can be searched from several threads at once. A Matcher holds that clone
 * and points it at a QStringView's UTF-16 buffer with transparent, non-anchoring bounds, narrowing
 * it with regions. findNext, the limited findNext and matchAt all pass ICU's status through
 * readMatch, which turns stops into CancelledError or a false result and failures into RegexError.
 * ICU's callbacks receive the Matcher's address, so moving a Matcher registers them again. The
 * convenience methods on OVRegex build a short-lived Matcher per call.
 */
#include "OVPlatform/Core/Regex.h"

#include <unicode/uregex.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// 512 MiB of backtracking stack (ICU's default is 8 MiB, which a long quoted
// string with a lazy quantifier exhausts).
constexpr int32_t kStackLimit = 512 * 1024 * 1024;

// Gives ICU's symbolic name for the status code, not a translated sentence.
QString icuMessage(UErrorCode status)
{
    return QString::fromLatin1(u_errorName(status));
}

}  // namespace

OVRegex::OVRegex(const QString& pattern, RegexOptions options) : m_pattern(pattern)
{
    uint32_t flags = 0;
    if (options.caseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline)
        flags |= UREGEX_MULTILINE;
    if (options.dotMatchesLineSeparators)
        flags |= UREGEX_DOTALL;
    if (options.allowCommentsAndWhitespace)
        flags |= UREGEX_COMMENTS;
    if (options.unicodeWordBoundaries)
        flags |= UREGEX_UWORD;
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    m_prototype = uregex_open(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()), flags,
                              &parseError, &status);
    // ICU can hand back a partly built expression together with a failure, so it is closed before
    // throwing; parseError.offset locates the fault in the pattern.
    if (U_FAILURE(status)) {
        if (m_prototype)
            uregex_close(m_prototype);
        m_prototype = nullptr;
        throw RegexError(QStringLiteral("Invalid regular expression at offset %1: %2")
                             .arg(parseError.offset)
                             .arg(icuMessage(status)));
    }
    // Cached so that readMatch can size each match's group vector without touching the shared
    // prototype.
    m_groupCount = uregex_groupCount(m_prototype, &status);
}

OVRegex::~OVRegex()
{
    if (m_prototype)
        uregex_close(m_prototype);
}

int OVRegex::groupNumber(QStringView name) const
{
    // Empty names and names too long for ICU's 32-bit lengths are refused up front; an unknown
    // name makes ICU fail, which also gives -1.
    if (name.isEmpty() || name.size() > INT32_MAX)
        return -1;
    UErrorCode status = U_ZERO_ERROR;
    // Asking the prototype is only reading it, but ICU gives no promise about
    // concurrent use of one expression, so ask under the same lock as cloning.
    std::lock_guard lock(m_cloneMutex);
    const int32_t number = uregex_groupNumberFromName(m_prototype, reinterpret_cast<const UChar*>(name.utf16()),
                                                      int32_t(name.size()), &status);
    return U_FAILURE(status) ? -1 : number;
}

// The clone has its own text and match state, so only the clone call needs the lock; the failure
// check runs outside it.
URegularExpression* OVRegex::clonePrototype() const
{
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* re = nullptr;
    {
        std::lock_guard lock(m_cloneMutex);
        re = uregex_clone(m_prototype, &status);
    }
    if (U_FAILURE(status) || !re) {
        if (re)
            uregex_close(re);
        throw RegexError(QStringLiteral("Cannot use regular expression: %1").arg(icuMessage(status)));
    }
    return re;
}

// Static functions that ICU calls with the Matcher's address as context; returning false makes ICU
// stop with U_REGEX_STOPPED_BY_CALLER.
struct MatcherCallbacks {
    // Called between the steps of one match attempt: only cancellation applies.
    static UBool U_CALLCONV match(const void* context, int32_t)
    {
        const auto* m = static_cast<const OVRegex::Matcher*>(context);
        return m->m_cancel && m->m_cancel->isCancelled() ? false : true;
    }

    // Called before a search tries the next start position.
    static UBool U_CALLCONV findProgress(const void* context, int64_t position)
    {
        auto* m = const_cast<OVRegex::Matcher*>(static_cast<const OVRegex::Matcher*>(context));
        // A start past the limit ends the search. m_limitHit tells readMatch the stop was chosen
        // rather than a cancellation, and m_resume records where a later search continues: with
        // lastStart 10, ICU about to try 11 stops and resume becomes 11.
        if (m->m_startLimit >= 0 && position > m->m_startLimit) {
            m->m_limitHit = true;
            m->m_resume = qsizetype(position);
            return false;
        }
        return m->m_cancel && m->m_cancel->isCancelled() ? false : true;
    }
};

OVRegex::Matcher::Matcher(const OVRegex& regex, const CancellationToken* cancel)
    : m_regex(&regex), m_re(regex.clonePrototype()), m_cancel(cancel)
{
    UErrorCode status = U_ZERO_ERROR;
    // Each ICU call does nothing once status holds a failure, so the single check below covers all
    // the calls above.
    uregex_setStackLimit(m_re, kStackLimit, &status);
    if (cancel) {
        // The match callback is only called while a time limit is set; a huge limit
        // keeps the periodic checks without ever timing out.
        uregex_setTimeLimit(m_re, INT32_MAX, &status);
        uregex_setMatchCallback(m_re, MatcherCallbacks::match, this, &status);
    }
    useProgressCallback(false);
    if (U_FAILURE(status)) {
        uregex_close(m_re);
        throw RegexError(QStringLiteral("Cannot use regular expression: %1").arg(icuMessage(status)));
    }
    // Gives the new clone an empty text and range, so the matcher has a text and region before any
    // caller's reset().
    reset(QStringView());
}

OVRegex::Matcher::~Matcher()
{
    if (m_re)
        uregex_close(m_re);
}

OVRegex::Matcher::Matcher(Matcher&& other) noexcept
{
    *this = std::move(other);
}

OVRegex::Matcher& OVRegex::Matcher::operator=(Matcher&& other) noexcept
{
    if (this == &other)
        return *this;
    if (m_re)
        uregex_close(m_re);
    m_regex = other.m_regex;
    m_re = std::exchange(other.m_re, nullptr);
    m_cancel = other.m_cancel;
    m_text = other.m_text;
    m_rangeStart = other.m_rangeStart;
    m_rangeEnd = other.m_rangeEnd;
    m_resume = other.m_resume;
    // A limited search never spans a move, so its state starts clear; m_text still names the
    // buffer ICU holds, so reset's same-text shortcut stays valid.
    m_startLimit = -1;
    m_limitHit = false;
    if (m_re) {
        // The callbacks carry the matcher's address: point them at the new home.
        UErrorCode status = U_ZERO_ERROR;
        if (m_cancel)
            uregex_setMatchCallback(m_re, MatcherCallbacks::match, this, &status);
        useProgressCallback(false);
    }
    return *this;
}

void OVRegex::Matcher::reset(QStringView text, qsizetype rangeStart, qsizetype rangeEnd)
{
    // ICU takes int32_t lengths, so longer text is refused rather than cut short.
    if (text.size() > INT32_MAX)
        throw RegexError(QStringLiteral("Text too long for a regular expression"));
    // With 50 units of text, rangeEnd -1 or 70 becomes 50, and rangeStart 60 is then clamped to
    // 50, giving an empty range.
    if (rangeEnd < 0 || rangeEnd > text.size())
        rangeEnd = text.size();
    rangeStart = std::clamp<qsizetype>(rangeStart, 0, rangeEnd);
    UErrorCode status = U_ZERO_ERROR;
    static const UChar empty[1] = {0};
    // Setting the same text again keeps ICU from re-examining it.
    if (text.utf16() != m_text.utf16() || text.size() != m_text.size() || text.isEmpty()) {
        // An empty view may carry a null pointer, so ICU is given a static empty buffer instead,
        // and empty text is always set again.
        const UChar* data = text.isEmpty() ? empty : reinterpret_cast<const UChar*>(text.utf16());
        uregex_setText(m_re, data, int32_t(text.size()), &status);
        // Transparent bounds let look-arounds and \b see past the region; non-anchoring bounds
        // keep ^ and $ from matching at its edges.
        uregex_useTransparentBounds(m_re, true, &status);
        uregex_useAnchoringBounds(m_re, false, &status);
    }
    m_text = text;
    m_rangeStart = rangeStart;
    m_rangeEnd = rangeEnd;
    if (U_FAILURE(status))
        throw RegexError(QStringLiteral("Cannot search text: %1").arg(icuMessage(status)));
    // setRegion also moves m_resume to the range start.
    setRegion(rangeStart, rangeEnd);
}

void OVRegex::Matcher::useProgressCallback(bool limited)
{
    // Asked before every start position a search tries, so installed only when
    // something listens: cancellation or a limited search.
    UErrorCode status = U_ZERO_ERROR;
    if (limited || m_cancel)
        uregex_setFindProgressCallback(m_re, MatcherCallbacks::findProgress, this, &status);
    else
        uregex_setFindProgressCallback(m_re, nullptr, nullptr, &status);
}

// ICU restarts a search at its region's start, so the region is narrowed to begin at m_resume and
// the next findNext continues where a stopped limited search left off.
void OVRegex::Matcher::setRegionKeepingResume()
{
    const qsizetype resume = m_resume;
    setRegion(resume, m_rangeEnd);
}

void OVRegex::Matcher::setRegion(qsizetype start, qsizetype end)
{
    UErrorCode status = U_ZERO_ERROR;
    uregex_setRegion64(m_re, start, end, &status);
    if (U_FAILURE(status))
        throw RegexError(QStringLiteral("Cannot search text: %1").arg(icuMessage(status)));
    m_resume = start;
}

bool OVRegex::Matcher::readMatch(bool found, int statusCode, RegexMatch& out)
{
    const auto status0 = UErrorCode(statusCode);
    // Order matters: a caller stop without m_limitHit is a cancellation, while one with it falls
    // through to return false. A token cancelled after ICU finished still throws, so a late
    // cancellation is never reported as a match.
    if (status0 == U_REGEX_STOPPED_BY_CALLER && !m_limitHit)
        throw CancelledError();
    if (U_FAILURE(status0) && status0 != U_REGEX_STOPPED_BY_CALLER) {
        throw RegexError(status0 == U_REGEX_STACK_OVERFLOW
                             ? QStringLiteral("Regular expression ran out of backtracking stack")
                             : QStringLiteral("Regular expression failed: %1").arg(icuMessage(status0)));
    }
    if (m_cancel && m_cancel->isCancelled())
        throw CancelledError();
    if (!found || m_limitHit)
        return false;
    // Group 0 plus each capture group; ICU reports -1 for a group that did not take part, which
    // RegexMatch reads as absent.
    const int groups = m_regex->m_groupCount;
    out.groups.resize(size_t(groups) + 1);
    UErrorCode status = U_ZERO_ERROR;
    for (int i = 0; i <= groups; ++i) {
        const int64_t s = uregex_start64(m_re, i, &status);
        const int64_t e = uregex_end64(m_re, i, &status);
        out.groups[size_t(i)] = {qsizetype(s), qsizetype(e)};
    }
    // resumePosition() then reports the end of the last match.
    m_resume = out.end();
    return true;
}

bool OVRegex::Matcher::findNext(RegexMatch& out)
{
    UErrorCode status = U_ZERO_ERROR;
    m_startLimit = -1;
    m_limitHit = false;
    const bool found = uregex_findNext(m_re, &status);
    // No match and no error means the whole range was tried, so the resume point moves to its end.
    if (!found && status == U_ZERO_ERROR)
        m_resume = m_rangeEnd;
    return readMatch(found, status, out);
}

bool OVRegex::Matcher::findNext(RegexMatch& out, qsizetype lastStart)
{
    UErrorCode status = U_ZERO_ERROR;
    // A negative limit acts as 0: only a match starting at 0 can count.
    m_startLimit = std::max<qsizetype>(lastStart, 0);
    m_limitHit = false;
    // Installed for this call only, then set back to what cancellation alone needs.
    useProgressCallback(true);
    const bool found = uregex_findNext(m_re, &status);
    m_startLimit = -1;
    useProgressCallback(false);
    if (!found && status == U_ZERO_ERROR)
        m_resume = m_rangeEnd;
    // With lastStart 4 and the region starting at 7, ICU tries 7 without a progress call and may
    // find a match there; it lies past the limit, so it is not reported and the search resumes at
    // 7.
    if (found && U_SUCCESS(status) && uregex_start64(m_re, 0, &status) > lastStart) {
        // Found where no progress report came first (the first start tried).
        m_resume = qsizetype(uregex_start64(m_re, 0, &status));
        m_limitHit = true;
        setRegionKeepingResume();
        return false;
    }
    const bool result = readMatch(found, status, out);
    if (m_limitHit) {
        // The search stopped by choice: a later search must start where it left off.
        setRegionKeepingResume();
    }
    return result;
}

// The region is moved to begin at `at` for one anchored attempt and then put back to the whole
// range, which also resets m_resume to the range start.
bool OVRegex::Matcher::matchAt(qsizetype at, RegexMatch& out)
{
    if (at < m_rangeStart || at > m_rangeEnd)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setRegion64(m_re, at, m_rangeEnd, &status);
    m_startLimit = -1;
    m_limitHit = false;
    // With -1, lookingAt64 starts at the region's start and does not need the match to reach the
    // region's end.
    const bool found = U_SUCCESS(status) && uregex_lookingAt64(m_re, -1, &status);
    const bool result = readMatch(found, status, out);
    setRegion(m_rangeStart, m_rangeEnd);
    return result;
}

// Searches from `from` to the end of text; with no token it cannot be cancelled.
std::optional<RegexMatch> OVRegex::firstMatch(QStringView text, qsizetype from) const
{
    Matcher m(*this);
    m.reset(text, from, -1);
    RegexMatch match;
    if (!m.findNext(match))
        return std::nullopt;
    return match;
}

std::vector<RegexMatch> OVRegex::allMatches(QStringView text, qsizetype rangeStart, qsizetype rangeEnd,
                                            const CancellationToken* cancel) const
{
    std::vector<RegexMatch> result;
    forEachMatch(
        text, rangeStart, rangeEnd,
        [&](const RegexMatch& match) {
            // Collects each match, as visited in order by forEachMatch.
            result.push_back(match);
            return true;
        },
        cancel);
    return result;
}

bool OVRegex::matchesEntirely(QStringView text) const
{
    Matcher m(*this);
    m.reset(text, 0, -1);
    UErrorCode status = U_ZERO_ERROR;
    // Anchoring bounds are switched on for this short-lived matcher only; uregex_matches with -1
    // tests the whole region, which reset() made the whole text.
    uregex_useAnchoringBounds(m.m_re, true, &status);
    const bool matched = uregex_matches(m.m_re, -1, &status);
    if (U_FAILURE(status))
        throw RegexError(QStringLiteral("Regular expression failed: %1").arg(icuMessage(status)));
    return matched;
}
