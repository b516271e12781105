/*
 * Converts the typography setting to and from its stored text, counts the lines of a paste and
 * decides what the terminal view does with it. decide runs the sanitizer first, unless the setting
 * is off, and keeps its result only when something changed. It then chooses between holding the
 * paste for review, sending the corrected text unasked, or passing the original through.
 * PasteReview's helpers reuse the same line rules.
 */
#include "OVTerminal/Text/PastePolicy.h"

QString TypographyFixes::rawValue(TypographyFix fix)
{
    switch (fix) {
    case TypographyFix::ask:
        return QStringLiteral("ask");
    case TypographyFix::automatic:
        return QStringLiteral("automatic");
    case TypographyFix::off:
        return QStringLiteral("off");
    }
    // Reached only for a value outside the three enumerators, and it falls back to the default
    // text.
    return QStringLiteral("ask");
}

std::optional<TypographyFix> TypographyFixes::fromRawValue(const QString& raw)
{
    // Tries each case in turn, so the mapping stays the exact inverse of rawValue; the comparison
    // is case-sensitive.
    for (TypographyFix fix : allCases) {
        if (rawValue(fix) == raw)
            return fix;
    }
    return std::nullopt;
}

bool PasteReview::isMultiline() const
{
    // Judged on the original text, while lineCount below prefers the corrected one.
    return PastePolicy::isMultiline(original);
}

int PasteReview::lineCount() const
{
    return PastePolicy::lineCount(sanitized ? sanitized->text : original);
}

bool PastePolicy::isMultiline(const QString& text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

int PastePolicy::lineCount(const QString& text)
{
    int lines = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Each outer pass opens a line, and the inner loop consumes up to and including its
    // terminator. For example "a\r\nb\n" gives 2: CR LF is taken as one terminator, and the final
    // LF leaves i at n, so no third line starts.
    while (i < n) {
        ++lines;
        while (i < n) {
            const char16_t c = text[i].unicode();
            ++i;
            if (c == u'\r') {
                if (i < n && text[i] == u'\n')
                    ++i;
                break;
            }
            if (c == u'\n' || c == 0x0085 || c == 0x2028 || c == 0x2029)
                break;
        }
    }
    // An empty text leaves the loop with 0 and is reported as 1.
    return lines < 1 ? 1 : lines;
}

PasteDecision PastePolicy::decide(const QString& text, const PasteSettings& settings, bool isAlternateScreen)
{
    if (text.isEmpty())
        return PasteDecision::passThrough();

    std::optional<SanitizedPaste> sanitized;
    // With the fix off the sanitizer never runs, so nothing is corrected or reviewed for
    // typography.
    if (settings.typography != TypographyFix::off) {
        SanitizedPaste result = PasteSanitizer::sanitize(text);
        if (result.isChanged())
            sanitized = std::move(result);
    }

    const bool multiline = isMultiline(text);
    // On the alternate screen the multi-line check is skipped, and only the typography setting
    // decides.
    if (settings.confirmMultiline && !isAlternateScreen) {
        if (sanitized) {
            // In automatic mode a single-line paste gets its correction sent unasked. A multi-line
            // one is still reviewed, with the correction shown alongside.
            if (settings.typography == TypographyFix::ask || multiline)
                return PasteDecision::review({text, std::move(sanitized)});
            return PasteDecision::send(sanitized->text);
        }
        if (multiline)
            return PasteDecision::review({text, std::nullopt});
        return PasteDecision::passThrough();
    }

    if (sanitized) {
        if (settings.typography == TypographyFix::ask)
            return PasteDecision::review({text, std::move(sanitized)});
        return PasteDecision::send(sanitized->text);
    }
    return PasteDecision::passThrough();
}
