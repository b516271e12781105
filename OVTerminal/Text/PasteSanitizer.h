#pragma once

#include <QList>
#include <QString>

// A place in a text: location and length in UTF-16 code units.
struct PasteRange {
    qsizetype location = 0;
    qsizetype length = 0;

    bool operator==(const PasteRange&) const = default;
};

// Pasted text with typographic characters turned back into what a shell expects.
struct SanitizedPaste {
    QString text;                        // the corrected text
    QList<PasteRange> fixedRanges;       // places in `text` where a replacement was written
    QList<PasteRange> unresolvedRanges;  // dashes left because their meaning is unclear
    int removedCount = 0;                // invisible characters removed

    // Undecided dashes alone do not make a paste changed.
    bool isChanged() const { return !fixedRanges.isEmpty() || removedCount > 0; }

    bool operator==(const SanitizedPaste&) const = default;
};

// Chat programs restyle quotes, dashes and spaces into typographic characters and
// sometimes insert invisible ones; pasted into a shell such a command no longer
// works. The sanitizer writes plain ASCII back where the meaning is clear, removes
// invisible characters and reports where it did what.
namespace PasteSanitizer {

SanitizedPaste sanitize(const QString& text);

}  // namespace PasteSanitizer
