/*
 * Builds the decoded pair list and an English-keyed index over it, each once as a function-local
 * static, and answers lookups from that index.
 */
#include "OVL10n/RussianExtraTable.h"

#include "OVL10n/RussianExtraTexts.h"
#include "OVL10n/TextPairs.h"

namespace RussianExtraTable {

const std::vector<std::pair<QString, QString>>& stringPairs()
{
    static const TextPairs::List pairs = TextPairs::decode(RussianExtraTexts::strings);
    return pairs;
}

const QString* string(const QString& english)
{
    static const QHash<QString, QString> table = TextPairs::index(stringPairs());
    return TextPairs::find(table, english);
}

}  // namespace RussianExtraTable
