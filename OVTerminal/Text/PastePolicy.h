#pragma once

#include "OVTerminal/Text/PasteSanitizer.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// How typographic characters in a paste are handled; the raw value is what the
// "pasteTypography" user default stores.
enum class TypographyFix { ask, automatic, off };

namespace TypographyFixes {

// In the order the settings picker lists them.
inline constexpr TypographyFix allCases[] = {TypographyFix::ask, TypographyFix::automatic, TypographyFix::off};

QString rawValue(TypographyFix fix);
// Exactly "ask", "automatic" or "off"; any other text gives no value.
std::optional<TypographyFix> fromRawValue(const QString& raw);

}  // namespace TypographyFixes

struct PasteSettings {
    bool confirmMultiline = true;  // multi-line pastes go through the review sheet
    TypographyFix typography = TypographyFix::ask;

    bool operator==(const PasteSettings&) const = default;
};

// What the review sheet shows: the paste as it came and, when the sanitizer changed
// something, the corrected version.
struct PasteReview {
    QString original;
    std::optional<SanitizedPaste> sanitized;

    bool isMultiline() const;
    int lineCount() const;  // of the corrected text when there is one

    bool operator==(const PasteReview&) const = default;
};

// What the terminal view does with a paste.
struct PasteDecision {
    struct Send {  // paste this text instead of the original, without asking
        QString text;
        bool operator==(const Send&) const = default;
    };
    struct Review {  // show the review sheet; paste what the user accepts
        PasteReview review;
        bool operator==(const Review&) const = default;
    };
    struct PassThrough {  // let the engine paste the original as usual
        bool operator==(const PassThrough&) const = default;
    };

    std::variant<Send, Review, PassThrough> value;

    static PasteDecision send(QString text) { return {Send{std::move(text)}}; }
    static PasteDecision review(PasteReview review) { return {Review{std::move(review)}}; }
    static PasteDecision passThrough() { return {PassThrough{}}; }

    bool operator==(const PasteDecision&) const = default;
};

// Pasting into a terminal runs what is pasted, line by line. Before a paste reaches
// the engine the view asks here whether to pass it on, correct it at once or hold
// it for review.
namespace PastePolicy {

PasteDecision decide(const QString& text, const PasteSettings& settings, bool isAlternateScreen);

// The text holds a line feed or a carriage return.
bool isMultiline(const QString& text);
// Lines as a text view counts them (LF, CR, CR LF, NEL, U+2028 and U+2029 end a
// line; a final terminator starts no new line), at least 1.
int lineCount(const QString& text);

}  // namespace PastePolicy
