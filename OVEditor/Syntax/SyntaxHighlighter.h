#pragma once

#include "OVEditor/Syntax/SyntaxLanguage.h"
#include "OVEditor/Syntax/SyntaxToken.h"

#include "OVPlatform/Core/Cancellation.h"

#include <QStringView>

#include <memory>
#include <vector>

class Grammar;

// Turns a text into coloured spans for one language. A cheap immutable value:
// copies share the language's compiled grammar, and tokens() may run on any
// thread, concurrently with other calls.
class SyntaxHighlighter {
public:
    explicit SyntaxHighlighter(SyntaxLanguage language);

    SyntaxLanguage language() const { return m_language; }

    // The tokens of the whole text, sorted by location, never overlapping, in
    // UTF-16 offsets. Comments and strings are found first in one left-to-right
    // scan; then each rule in turn colours only text nothing has claimed yet, and
    // a rule match that touches claimed text is dropped whole.
    //
    // When cancel is given and gets cancelled (a newer edit made the result
    // stale), stops between rules or inside a long match with CancelledError.
    std::vector<SyntaxToken> tokens(QStringView text, const CancellationToken* cancel = nullptr) const;

    // Tokenizes with an explicit grammar; the highlighter itself uses the cached
    // grammar of its language.
    static std::vector<SyntaxToken> tokenize(const Grammar& grammar, QStringView text,
                                             const CancellationToken* cancel = nullptr);

private:
    SyntaxLanguage m_language;
    std::shared_ptr<const Grammar> m_grammar;
};
