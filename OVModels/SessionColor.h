#pragma once

#include <QString>

#include <array>
#include <optional>

// A session's tag colour. The raw value of each case is its name; the screen
// colour belongs to the views.
enum class SessionColor { red, orange, yellow, green, mint, teal, blue, indigo, purple, pink, gray };

namespace SessionColors {

// Every colour, in the order of the editor's swatches.
const std::array<SessionColor, 11>& all();

QString rawValue(SessionColor color);
// The colour whose name equals the text exactly (case-sensitive), otherwise none.
std::optional<SessionColor> fromRawValue(QStringView raw);

}  // namespace SessionColors
