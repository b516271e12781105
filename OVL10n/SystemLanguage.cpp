/*
 * Keeps the chosen list of language codes in the user defaults and hands a language to Qt: the
 * default locale always, and for Russian the qtbase translations when that file is installed.
 */
#include "OVL10n/SystemLanguage.h"

#include "OVPlatform/Core/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace SystemLanguage {

QStringList storedLanguages(const UserDefaults& defaults)
{
    const QJsonValue value = defaults.value(defaultsKey);
    if (!value.isArray())
        return {};
    QStringList languages;
    for (const QJsonValue& element : value.toArray()) {
        // One element that is not a string voids the whole list, not only that element.
        if (!element.isString())
            return {};
        languages.append(element.toString());
    }
    return languages;
}

void storeLanguages(UserDefaults& defaults, const QStringList& languages)
{
    // A missing key also reads back as empty, so the isArray test lets an empty list still be
    // written the first time.
    if (defaults.value(defaultsKey).isArray() && storedLanguages(defaults) == languages)
        return;
    defaults.setValue(defaultsKey, QJsonArray::fromStringList(languages));
}

QString localeName(AppLanguage language)
{
    return language == AppLanguage::russian ? QStringLiteral("ru_RU") : QStringLiteral("en_US");
}

void applyToToolkit(AppLanguage language)
{
    QLocale::setDefault(QLocale(localeName(language)));

    auto* app = QCoreApplication::instance();
    // The locale is set above even for English, which needs no translator, and without an
    // application instance none can be installed.
    if (!app || language == AppLanguage::english)
        return;
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString base = QStringLiteral("qtbase_") + AppLanguages::id(language);
    if (!QFileInfo::exists(directory + u'/' + base + QStringLiteral(".qm")))
        return;
    // Installed once and kept for the life of the process, like the language itself.
    static QTranslator* const translator = new QTranslator;
    // isEmpty holds only until a file is loaded, so a later call neither reloads nor installs the
    // translator again.
    if (translator->isEmpty() && translator->load(base, directory))
        QCoreApplication::installTranslator(translator);
}

}  // namespace SystemLanguage
