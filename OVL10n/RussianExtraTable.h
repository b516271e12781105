#pragma once

#include <QString>
#include <utility>
#include <vector>

// The Russian texts outside the main table (see RussianExtraTexts.h), keyed by
// their English text. Built once on first use (from any thread), then only read.
namespace RussianExtraTable {

// The Russian text for an English key, or null when this table does not have it.
const QString* string(const QString& english);

// The source list, in its order, for checks over the whole table.
const std::vector<std::pair<QString, QString>>& stringPairs();

}  // namespace RussianExtraTable
