#pragma once

#include <QString>

namespace TextTrim {

// Removes leading and trailing ASCII spaces and tabs, nothing else: the trimming of
// ssh prompts, configuration values and search words, where other white space
// (line breaks, no-break spaces) is part of the text.
QString spacesAndTabs(const QString& text);

}  // namespace TextTrim
