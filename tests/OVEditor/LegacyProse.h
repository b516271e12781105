#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Real prose in the languages that were written in 8-bit character sets before
// UTF-8, each in the sets it was written in: the kind of configuration file, note
// or log a user opens from an old server.
struct LegacyProse {
    const char* language;
    // The character sets the text was written in; the text has a form in each.
    std::vector<QByteArray> encodings;
    QString text;
};

// A paragraph or two of each language (0.5 to 2 KB), one sentence of each, and a
// few words or a single setting of each.
const std::vector<LegacyProse>& legacyProse();
const std::vector<LegacyProse>& legacySentences();
const std::vector<LegacyProse>& legacyShortTexts();
