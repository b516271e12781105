#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

// The languages the remote editor can colour. Declaration order is the order of
// the language pop-up; the raw values are stored and must not change.
enum class SyntaxLanguage {
    plain,
    shell,
    python,
    json,
    yaml,
    toml,
    ini,
    xml,
    markdown,
    javascript,
    cLike,
    go,
    rust,
    swift,
    sql,
    dockerfile,
    nginx,
    css,
    lua,
    php,
    ruby,
    makefile,
};

namespace SyntaxLanguages {

inline constexpr std::size_t count = 22;

// Every language, in pop-up order.
const std::array<SyntaxLanguage, count>& all();

// The stable identifier of a language ("plain", "cLike", ...); also its id.
QString rawValue(SyntaxLanguage language);
// Exactly the raw values above, case-sensitive; anything else gives nullopt.
std::optional<SyntaxLanguage> fromRawValue(QStringView raw);

// The name shown in the language pop-up. Only plainTextName is meant to be
// translated; callers pass that one (and only that one) through the UI's
// translation function, see isDisplayNameTranslated.
QString displayName(SyntaxLanguage language);
bool isDisplayNameTranslated(SyntaxLanguage language);

// Picks the language of a file from its bare name (not a path) and a sample of
// its text (the editor passes the first 512 characters). Never fails: plain
// when nothing matches.
SyntaxLanguage detect(const QString& fileName, QStringView content);

}  // namespace SyntaxLanguages

template <>
struct std::hash<SyntaxLanguage> {
    std::size_t operator()(SyntaxLanguage language) const noexcept
    {
        return std::hash<int>()(static_cast<int>(language));
    }
};
