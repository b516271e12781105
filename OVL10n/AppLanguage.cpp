/*
 * Maps each AppLanguage to its stored raw value and its own name, and fromId maps a raw value
 * back.
 */
#include "OVL10n/AppLanguage.h"

namespace AppLanguages {

QString id(AppLanguage language)
{
    switch (language) {
    case AppLanguage::russian:
        return QStringLiteral("ru");
    case AppLanguage::english:
        // english falls through to the shared return below, which also catches any value outside
        // the enum.
        break;
    }
    return QStringLiteral("en");
}

QString nativeName(AppLanguage language)
{
    switch (language) {
    case AppLanguage::russian:
        return QStringLiteral("Русский");
    case AppLanguage::english:
        break;
    }
    return QStringLiteral("English");
}

std::optional<AppLanguage> fromId(const QString& rawValue)
{
    if (rawValue == u"en")
        return AppLanguage::english;
    if (rawValue == u"ru")
        return AppLanguage::russian;
    return std::nullopt;
}

}  // namespace AppLanguages
