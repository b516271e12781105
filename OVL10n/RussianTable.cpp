/*
 * Turns the static UTF-8 Russian lists into Qt texts on first use and answers lookups by English
 * key. stringPairs decodes the plain texts and string indexes them into a hash, while
 * pluralEntries decodes the plural rows and plurals indexes those. Each table is a function-local
 * static, so it is built once with thread-safe initialisation and then only read.
 */
#include "OVL10n/RussianTable.h"

#include "OVL10n/RussianTexts.h"
#include "OVL10n/TextPairs.h"

namespace RussianTable {

namespace {

const QHash<QString, QStringList>& plurals()
{
    // Where two plural rows share an English key, insert keeps the later one.
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> hash;
        for (const auto& [english, forms] : pluralEntries())
            hash.insert(english, forms);
        return hash;
    }();
    return table;
}

}  // namespace

const std::vector<std::pair<QString, QString>>& stringPairs()
{
    static const TextPairs::List pairs = TextPairs::decode(RussianTexts::strings);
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
    static const QHash<QString, QString> table = TextPairs::index(stringPairs());
    return TextPairs::find(table, english);
}

const QStringList* plural(const QString& englishPlural)
{
    const auto& table = plurals();
    const auto it = table.constFind(englishPlural);
    return it == table.cend() ? nullptr : &it.value();
}

}  // namespace RussianTable
