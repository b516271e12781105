#include "RussianExtraTable.h"

#include "RussianExtraTexts.h"

#include <QHash>

namespace RussianExtraTable {

namespace {

const QHash<QString, QString>& strings()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> hash;
        hash.reserve(qsizetype(stringPairs().size()));
        for (const auto& [english, russian] : stringPairs())
            hash.insert(english, russian);
        return hash;
    }();
    return table;
}

} // namespace

const std::vector<std::pair<QString, QString>>& stringPairs()
{
    static const std::vector<std::pair<QString, QString>> pairs = [] {
        std::vector<std::pair<QString, QString>> list;
        list.reserve(std::size(RussianExtraTexts::strings));
        for (const auto& [english, russian] : RussianExtraTexts::strings)
            list.emplace_back(QString::fromUtf8(english), QString::fromUtf8(russian));
        return list;
    }();
    return pairs;
}

const QString* string(const QString& english)
{
    const auto& table = strings();
    const auto it = table.constFind(english);
    return it == table.cend() ? nullptr : &it.value();
}

} // namespace RussianExtraTable
