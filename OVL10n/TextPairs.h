#pragma once

#include <QHash>
#include <QString>

#include <iterator>
#include <utility>
#include <vector>

// Building blocks of the translation tables: a static list of UTF-8 pairs turned
// into texts once, and an index over them for lookups.
namespace TextPairs {

using List = std::vector<std::pair<QString, QString>>;

template <typename Source>
List decode(const Source& source)
{
    List list;
    list.reserve(std::size(source));
    for (const auto& [english, translated] : source)
        list.emplace_back(QString::fromUtf8(english), QString::fromUtf8(translated));
    return list;
}

inline QHash<QString, QString> index(const List& pairs)
{
    QHash<QString, QString> hash;
    hash.reserve(qsizetype(pairs.size()));
    for (const auto& [english, translated] : pairs)
        hash.insert(english, translated);
    return hash;
}

// The translation of `key`, or null when the index has none.
inline const QString* find(const QHash<QString, QString>& table, const QString& key)
{
    const auto it = table.constFind(key);
    return it == table.cend() ? nullptr : &it.value();
}

}  // namespace TextPairs
