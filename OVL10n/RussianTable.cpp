#include "RussianTable.h"

#include "RussianTexts.h"

#include <QHash>

namespace RussianTable {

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

const QHash<QString, QStringList>& plurals()
{
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> hash;
        for (const auto& [english, forms] : pluralEntries())
            hash.insert(english, forms);
        return hash;
    }();
    return table;
}

} // namespace

const std::vector<std::pair<QString, QString>>& stringPairs()
{
    static const std::vector<std::pair<QString, QString>> pairs = [] {
        std::vector<std::pair<QString, QString>> list;
        list.reserve(std::size(RussianTexts::strings));
        for (const auto& [english, russian] : RussianTexts::strings)
            list.emplace_back(QString::fromUtf8(english), QString::fromUtf8(russian));
        return list;
    }();
    return pairs;
}

const std::vector<std::pair<QString, QStringList>>& pluralEntries()
{
    static const std::vector<std::pair<QString, QStringList>> entries = [] {
        std::vector<std::pair<QString, QStringList>> list;
        for (const auto& entry : RussianTexts::plurals)
            list.emplace_back(
                QString::fromUtf8(entry.english),
                QStringList{QString::fromUtf8(entry.one), QString::fromUtf8(entry.few), QString::fromUtf8(entry.many)});
        return list;
    }();
    return entries;
}

const QString* string(const QString& english)
{
    const auto& table = strings();
    const auto it = table.constFind(english);
    return it == table.cend() ? nullptr : &it.value();
}

const QStringList* plural(const QString& englishPlural)
{
    const auto& table = plurals();
    const auto it = table.constFind(englishPlural);
    return it == table.cend() ? nullptr : &it.value();
}

} // namespace RussianTable
