#pragma once

#include "OVEditor/Syntax/Grammar.h"

#include <functional>

// Calls visit(region index, start, end) for every region token of the text, in
// text order, exactly as one left-to-right search of the regions' alternation
// would find them: the earliest start wins, and at one start the first
// alternative in order. Throws CancelledError when cancel is cancelled.
void forEachRegionMatch(const Grammar::Regions& regions, QStringView text, const CancellationToken* cancel,
                        const std::function<void(std::size_t, qsizetype, qsizetype)>& visit);

// Splits a region pattern into its top-level alternatives and recognises the
// simple forms the region scanner can follow without the expression engine.
std::vector<Grammar::RegionAlternative> regionAlternativesOf(std::size_t region, const QString& pattern);
