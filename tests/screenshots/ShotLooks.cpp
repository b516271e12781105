/*
 * Crosses two languages with two modes: English first, and within each language light before dark.
 */
#include "tests/screenshots/ShotLooks.h"

#include <utility>

QList<Look> looks()
{
    QList<Look> all;
    // The prefix is mode, then language, then a dash; for example, light with en gives
    // "light-en-".
    for (const auto& [language, name] : {std::pair{AppLanguage::english, "en"}, std::pair{AppLanguage::russian, "ru"}})
        for (const auto& [mode, modeName] :
             {std::pair{AppearanceMode::light, "light"}, std::pair{AppearanceMode::dark, "dark"}})
            all.append({language, mode, QLatin1String(modeName) + QLatin1Char('-') + QLatin1String(name) + u'-'});
    return all;
}
