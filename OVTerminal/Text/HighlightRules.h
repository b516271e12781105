#pragma once

#include "OVPlatform/Core/Regex.h"

#include <QString>
#include <QStringView>

#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace HighlightDetail {
struct Candidates;
}

// What the terminal colours in plain program output: addresses, URLs, status
// words, bracketed numbers and command-line options, as an ordered table of
// regular expressions whose order is their priority.
class HighlightRules {
public:
    struct Style {
        enum class Kind { color, underline };
        Kind kind = Kind::color;
        int code = 0;  // SGR foreground code for `color`

        static Style color(int sgr) { return {Kind::color, sgr}; }
        static Style underline() { return {Kind::underline, 0}; }
        bool operator==(const Style&) const = default;
    };

    struct Rule {
        std::shared_ptr<const OVRegex> regex;
        Style style;
        int group = 0;                          // the capture group that is decorated; 0 is the whole match
        std::function<bool(QStringView)> skip;  // when set and true, the match is discarded
    };

    HighlightRules() = delete;

    // The fifteen rules, built once on first use (from any thread) and never changed.
    static const std::vector<Rule>& rules();

    // `text` with SGR sequences around what the rules find. `context` is the text
    // already shown on the same line: matches may start in it (and then block later
    // ones) but only the part inside `text` is decorated, and the context is never
    // part of the result. Colours close with ESC[39m, underline with ESC[24m.
    static QString apply(const QString& text, const QString& context);

    // What apply() inserts, for callers that write the sequences themselves: the
    // decorated ranges of `text` in UTF-16 positions, ordered and disjoint.
    struct Decoration {
        qsizetype start;
        qsizetype end;
        Style style;
    };
    // Fills `out` (cleared first; a reused vector spares allocations). When the caller
    // has already looked at the bytes, `quietHead` is how many characters at the start
    // of context + text are known to start no match (0 when unknown).
    static void decorations(QStringView text, QStringView context, std::vector<Decoration>& out,
                            qsizetype quietHead = 0);
    // The same for a line of plain ASCII (TAB and 0x20-0x7E) as bytes: the context is
    // line[0, textStart) and the text the rest, and `candidates` are those
    // HighlightDetail::findCandidatesASCII() listed for the whole line. False when the
    // bytes cannot tell (then decorations() must answer).
    static bool decorationsASCII(const char* line, qsizetype n, qsizetype textStart,
                                 const HighlightDetail::Candidates& candidates, std::vector<Decoration>& out);
    // The sequences that open and close a style's decoration, written at `out`, which
    // has room for kMaxSequenceLength bytes; each returns the end of what it wrote.
    static constexpr qsizetype kMaxSequenceLength = 16;
    static char* writeOpening(char* out, Style style)
    {
        if (style.kind == Style::Kind::underline) {
            std::memcpy(out, "\x1b[4m", 4);
            return out + 4;
        }
        out[0] = '\x1b';
        out[1] = '[';
        char* const end = std::to_chars(out + 2, out + kMaxSequenceLength - 1, style.code).ptr;
        *end = 'm';
        return end + 1;
    }
    static char* writeClosing(char* out, Style style)
    {
        std::memcpy(out, style.kind == Style::Kind::underline ? "\x1b[24m" : "\x1b[39m", 5);
        return out + 5;
    }
};
