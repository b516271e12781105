#pragma once

#include "OVPlatform/Core/Cancellation.h"
#include "OVPlatform/Core/OVError.h"

#include <QString>
#include <QStringView>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct URegularExpression;

class RegexError : public OVError {
public:
    using OVError::OVError;
};

struct RegexOptions {
    bool caseInsensitive = false;
    bool multiline = false;                   // ^ and $ at line ends
    bool dotMatchesLineSeparators = false;    // . matches \n too
    bool allowCommentsAndWhitespace = false;  // (?x)
    bool unicodeWordBoundaries = false;
};

// One match; offsets are UTF-16 code units into the searched text.
struct RegexMatch {
    // Index 0 is the whole match; a group that did not take part is {-1, -1}.
    std::vector<std::pair<qsizetype, qsizetype>> groups;

    qsizetype start() const { return groups.front().first; }
    qsizetype end() const { return groups.front().second; }
    qsizetype length() const { return end() - start(); }
    bool hasGroup(int i) const { return i >= 0 && size_t(i) < groups.size() && groups[size_t(i)].first >= 0; }
    qsizetype groupStart(int i) const { return hasGroup(i) ? groups[size_t(i)].first : -1; }
    qsizetype groupEnd(int i) const { return hasGroup(i) ? groups[size_t(i)].second : -1; }
    QStringView captured(QStringView text, int i = 0) const
    {
        return hasGroup(i) ? text.mid(groupStart(i), groupEnd(i) - groupStart(i)) : QStringView();
    }
};

// A regular expression in ICU's dialect, compiled once and used from any thread.
// Matching runs directly on QString's UTF-16 buffer. The backtracking stack is
// raised far above ICU's default so that long tokens (a 100,000-character string)
// match instead of failing; a match that still exhausts it raises RegexError rather
// than being taken as "no match".
class OVRegex {
public:
    explicit OVRegex(const QString& pattern, RegexOptions options = {});
    ~OVRegex();
    OVRegex(const OVRegex&) = delete;
    OVRegex& operator=(const OVRegex&) = delete;

    const QString& pattern() const { return m_pattern; }
    int groupCount() const { return m_groupCount; }

    // The first match starting at or after `from`.
    std::optional<RegexMatch> firstMatch(QStringView text, qsizetype from = 0) const;

    // Every non-overlapping match inside [rangeStart, rangeEnd) (rangeEnd -1 means
    // the end of text). Look-arounds and \b see the text outside the range; ^ and $
    // match only at real line or text boundaries, not at the range's edges. An empty
    // match advances by one code unit. A cancelled token stops the search between
    // and inside matches with CancelledError.
    std::vector<RegexMatch> allMatches(QStringView text, qsizetype rangeStart = 0, qsizetype rangeEnd = -1,
                                       const CancellationToken* cancel = nullptr) const;

    // Calls visitor for each match as allMatches would; return false to stop.
    template <typename Visitor>
    void forEachMatch(QStringView text, qsizetype rangeStart, qsizetype rangeEnd, Visitor&& visitor,
                      const CancellationToken* cancel = nullptr) const;

    // True when the whole of text matches.
    bool matchesEntirely(QStringView text) const;
    // True when any part of text matches.
    bool containsMatch(QStringView text) const { return firstMatch(text).has_value(); }

    // The number of the capture group called name, or -1 when there is none.
    int groupNumber(QStringView name) const;

    // A reusable search over one text for this expression. Setting it up copies the
    // compiled expression once; reset() then points it at another text or range
    // without copying again, so a caller that searches many times (every stretch
    // of a text, every candidate position) pays the set-up once. Belongs to one
    // thread at a time; the expression must outlive it.
    class Matcher {
    public:
        explicit Matcher(const OVRegex& regex, const CancellationToken* cancel = nullptr);
        ~Matcher();
        Matcher(Matcher&& other) noexcept;
        Matcher& operator=(Matcher&& other) noexcept;
        Matcher(const Matcher&) = delete;
        Matcher& operator=(const Matcher&) = delete;

        const OVRegex& regex() const { return *m_regex; }

        // Searches text inside [rangeStart, rangeEnd) from now on (rangeEnd -1 means
        // the end of text), with the bounds allMatches uses: look-arounds and \b see
        // outside the range, ^ and $ only match at real line or text boundaries. The
        // text must stay alive and unchanged while the matcher uses it.
        void reset(QStringView text, qsizetype rangeStart = 0, qsizetype rangeEnd = -1);

        // The next match in the range, continuing after the previous one (an empty
        // match advances by one character), as allMatches enumerates them.
        bool findNext(RegexMatch& out);

        // Like findNext, but only a match starting at or before lastStart counts: the
        // search stops before trying any later start, so starts that are costly to
        // try (and known to fail) past lastStart are never tried. After false,
        // no match starts before resumePosition() (the range's end when the whole
        // range was tried), and the next findNext continues from there.
        bool findNext(RegexMatch& out, qsizetype lastStart);
        qsizetype resumePosition() const { return m_resume; }

        // The match a search reaching `at` would report there, if one starts exactly
        // at `at` (inside the range); it ends inside the range, and look-behinds and
        // \b see the text before `at`. A findNext afterwards searches the range from
        // its start again.
        bool matchAt(qsizetype at, RegexMatch& out);

    private:
        bool readMatch(bool found, int status, RegexMatch& out);
        void setRegion(qsizetype start, qsizetype end);
        void setRegionKeepingResume();
        void useProgressCallback(bool limited);

        const OVRegex* m_regex = nullptr;
        URegularExpression* m_re = nullptr;
        const CancellationToken* m_cancel = nullptr;
        QStringView m_text;
        qsizetype m_rangeStart = 0;
        qsizetype m_rangeEnd = 0;
        qsizetype m_resume = 0;
        qsizetype m_startLimit = -1;  // while a limited search runs
        bool m_limitHit = false;
        friend struct MatcherCallbacks;
        friend class OVRegex;
    };

private:
    friend class Matcher;
    URegularExpression* clonePrototype() const;

    QString m_pattern;
    URegularExpression* m_prototype = nullptr;
    mutable std::mutex m_cloneMutex;
    int m_groupCount = 0;
};

template <typename Visitor>
void OVRegex::forEachMatch(QStringView text, qsizetype rangeStart, qsizetype rangeEnd, Visitor&& visitor,
                           const CancellationToken* cancel) const
{
    Matcher m(*this, cancel);
    m.reset(text, rangeStart, rangeEnd);
    RegexMatch match;
    while (m.findNext(match)) {
        if (!visitor(static_cast<const RegexMatch&>(match)))
            break;
    }
}
