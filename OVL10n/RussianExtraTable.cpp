#include "RussianExtraTable.h"

#include "RussianExtraTexts.h"
#include "TextPairs.h"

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

} // namespace RussianExtraTable
