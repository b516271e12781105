#pragma once

#include "L10n.h"

#include <gtest/gtest.h>

// Runs a test in the given language for this process only and puts English back
// afterwards, so tests sharing one process do not see each other's language.
class InLanguage {
public:
    explicit InLanguage(AppLanguage language) { L10n::shared().overrideForThisRun(language); }
    ~InLanguage() { L10n::shared().overrideForThisRun(AppLanguage::english); }
    InLanguage(const InLanguage&) = delete;
    InLanguage& operator=(const InLanguage&) = delete;
};
