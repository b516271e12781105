#pragma once

#include "OVL10n/AppLanguage.h"

#include <QStringList>

class UserDefaults;

// Hands the chosen language to the toolkit's own texts: standard dialogs use Qt's
// translations, and number and date text follows the default locale. The list is
// kept in the user defaults under "systemLanguages" and takes effect at start.
namespace SystemLanguage {

inline const QString defaultsKey = QStringLiteral("systemLanguages");

// The stored list of language codes, empty when missing or not a list of texts.
QStringList storedLanguages(const UserDefaults& defaults);
// Writes the list unless the stored one already equals it element by element.
void storeLanguages(UserDefaults& defaults, const QStringList& languages);

// The locale that stands for the language ("en_US", "ru_RU").
QString localeName(AppLanguage language);
// Sets the default locale and installs Qt's own translations for the language
// (when they are installed at all). Call before any window exists.
void applyToToolkit(AppLanguage language);

}  // namespace SystemLanguage
