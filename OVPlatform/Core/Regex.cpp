#include "Regex.h"

#include <unicode/uregex.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>

namespace {

// 512 MiB of backtracking stack (ICU's default is 8 MiB, which a long quoted
// string with a lazy quantifier exhausts).
constexpr int32_t kStackLimit = 512 * 1024 * 1024;

QString icuMessage(UErrorCode status)
{
    return QString::fromLatin1(u_errorName(status));
}

}  // namespace

struct OVRegex::Matcher {
    URegularExpression* re = nullptr;
    const CancellationToken* cancel = nullptr;
    qsizetype rangeEnd = 0;
};

void OVRegex::MatcherDeleter::operator()(Matcher* m) const
{
    if (m->re)
        uregex_close(m->re);
    delete m;
}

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
    if (U_FAILURE(status)) {
        if (m_prototype)
            uregex_close(m_prototype);
        m_prototype = nullptr;
        throw RegexError(QStringLiteral("Invalid regular expression at offset %1: %2")
                             .arg(parseError.offset)
                             .arg(icuMessage(status)));
    }
    m_groupCount = uregex_groupCount(m_prototype, &status);
}

OVRegex::~OVRegex()
{
    if (m_prototype)
        uregex_close(m_prototype);
}

static UBool U_CALLCONV matchCallback(const void* context, int32_t)
{
    const auto* cancel = static_cast<const CancellationToken*>(context);
    return cancel && cancel->isCancelled() ? false : true;
}

static UBool U_CALLCONV findProgressCallback(const void* context, int64_t)
{
    const auto* cancel = static_cast<const CancellationToken*>(context);
    return cancel && cancel->isCancelled() ? false : true;
}

OVRegex::MatcherPtr OVRegex::acquire(const CancellationToken* cancel) const
{
    MatcherPtr m(new Matcher);
    UErrorCode status = U_ZERO_ERROR;
    {
        std::lock_guard lock(m_cloneMutex);
        m->re = uregex_clone(m_prototype, &status);
    }
    if (U_FAILURE(status) || !m->re)
        throw RegexError(QStringLiteral("Cannot use regular expression: %1").arg(icuMessage(status)));
    uregex_setStackLimit(m->re, kStackLimit, &status);
    m->cancel = cancel;
    if (cancel) {
        // The match callback is only called while a time limit is set; a huge limit
        // keeps the periodic checks without ever timing out.
        uregex_setTimeLimit(m->re, INT32_MAX, &status);
        uregex_setMatchCallback(m->re, matchCallback, cancel, &status);
        uregex_setFindProgressCallback(m->re, findProgressCallback, cancel, &status);
    }
    return m;
}

void OVRegex::setText(Matcher& m, QStringView text, qsizetype rangeStart, qsizetype rangeEnd) const
{
    if (text.size() > INT32_MAX)
        throw RegexError(QStringLiteral("Text too long for a regular expression"));
    if (rangeEnd < 0 || rangeEnd > text.size())
        rangeEnd = text.size();
    rangeStart = std::clamp<qsizetype>(rangeStart, 0, rangeEnd);
    UErrorCode status = U_ZERO_ERROR;
    static const UChar empty[1] = {0};
    const UChar* data = text.isEmpty() ? empty : reinterpret_cast<const UChar*>(text.utf16());
    uregex_setText(m.re, data, int32_t(text.size()), &status);
    uregex_useTransparentBounds(m.re, true, &status);
    uregex_useAnchoringBounds(m.re, false, &status);
    uregex_setRegion64(m.re, rangeStart, rangeEnd, &status);
    if (U_FAILURE(status))
        throw RegexError(QStringLiteral("Cannot search text: %1").arg(icuMessage(status)));
    m.rangeEnd = rangeEnd;
}

bool OVRegex::next(Matcher& m, RegexMatch& out) const
{
    UErrorCode status = U_ZERO_ERROR;
    const bool found = uregex_findNext(m.re, &status);
    if (status == U_REGEX_STOPPED_BY_CALLER)
        throw CancelledError();
    if (U_FAILURE(status)) {
        throw RegexError(status == U_REGEX_STACK_OVERFLOW
                             ? QStringLiteral("Regular expression ran out of backtracking stack")
                             : QStringLiteral("Regular expression failed: %1").arg(icuMessage(status)));
    }
    if (m.cancel && m.cancel->isCancelled())
        throw CancelledError();
    if (!found)
        return false;
    out.groups.resize(size_t(m_groupCount) + 1);
    for (int i = 0; i <= m_groupCount; ++i) {
        const int64_t s = uregex_start64(m.re, i, &status);
        const int64_t e = uregex_end64(m.re, i, &status);
        out.groups[size_t(i)] = {qsizetype(s), qsizetype(e)};
    }
    return true;
}

std::optional<RegexMatch> OVRegex::firstMatch(QStringView text, qsizetype from) const
{
    MatcherPtr m = acquire(nullptr);
    setText(*m, text, from, -1);
    RegexMatch match;
    if (!next(*m, match))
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
            result.push_back(match);
            return true;
        },
        cancel);
    return result;
}

bool OVRegex::matchesEntirely(QStringView text) const
{
    MatcherPtr m = acquire(nullptr);
    setText(*m, text, 0, -1);
    UErrorCode status = U_ZERO_ERROR;
    uregex_useAnchoringBounds(m->re, true, &status);
    const bool matched = uregex_matches(m->re, -1, &status);
    if (U_FAILURE(status))
        throw RegexError(QStringLiteral("Regular expression failed: %1").arg(icuMessage(status)));
    return matched;
}
