#pragma once

#include <QMetaType>
#include <QString>
#include <array>
#include <optional>

// The languages the user interface speaks. The raw value ("en", "ru") is what the
// user defaults store.
enum class AppLanguage { english, russian };

namespace AppLanguages {

// In the order of the language picker.
inline constexpr std::array<AppLanguage, 2> allCases{AppLanguage::english, AppLanguage::russian};

// The raw value, also the language's identity.
QString id(AppLanguage language);
// The language's name in itself ("English", "Русский").
QString nativeName(AppLanguage language);
// Exactly "en" or "ru"; any other text gives no language.
std::optional<AppLanguage> fromId(const QString& rawValue);

}  // namespace AppLanguages

inline size_t qHash(AppLanguage language, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(language), seed);
}

Q_DECLARE_METATYPE(AppLanguage)
