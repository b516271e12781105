#pragma once

#include <QString>

#include <optional>

// The appearance setting: follow the desktop, or force light or dark.
enum class AppearanceMode { system, light, dark };

namespace AppearanceModes {

inline constexpr AppearanceMode allCases[] = {AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark};
QString rawValue(AppearanceMode mode);
// Exactly "system", "light" or "dark".
std::optional<AppearanceMode> fromRawValue(const QString& raw);

// Gives the application the light or dark palette of the Fusion style, or the
// desktop's own palette for `system`. Does nothing without a widget application
// (the model also runs headless).
void apply(AppearanceMode mode);

}  // namespace AppearanceModes
