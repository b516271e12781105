#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// The Russian texts of the user interface, keyed by their English text. Built once
// on first use (from any thread) and only read afterwards.
namespace RussianTable {

// The Russian text for an English key, or null when the key is not in the table.
const QString* string(const QString& english);
// The three Russian forms (one, few, many) for an English plural text, or null.
const QStringList* plural(const QString& englishPlural);

// The source lists, in their order, for checks over the whole table.
const std::vector<std::pair<QString, QString>>& stringPairs();
const std::vector<std::pair<QString, QStringList>>& pluralEntries();

}  // namespace RussianTable
