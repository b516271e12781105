/*
 * Checks the language setting end to end: AppLanguage ids and names, and how a stored value is
 * read back. Setting the language on the shared L10n writes its own key and the system language
 * list, and emits languageChanged only on a real change. A scoped InLanguage override leaves the
 * stored value alone. SystemLanguage stores its list and sets the toolkit locale. Tests using
 * L10n::shared and UserDefaults::standard expect to start in English and leave it in English.
 */
#include "OVL10n/L10n.h"
#include "tests/OVL10n/L10nTestSupport.h"
#include "OVL10n/SystemLanguage.h"
#include "OVPlatform/Core/UserDefaults.h"

#include <QJsonArray>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The picker order is the order of allCases.
TEST(AppLanguage, RawValuesNamesAndPickerOrder)
{
    EXPECT_EQ(AppLanguages::allCases[0], AppLanguage::english);
    EXPECT_EQ(AppLanguages::allCases[1], AppLanguage::russian);
    EXPECT_EQ(AppLanguages::id(AppLanguage::english), u"en");
    EXPECT_EQ(AppLanguages::id(AppLanguage::russian), u"ru");
    EXPECT_EQ(AppLanguages::nativeName(AppLanguage::english), u"English");
    EXPECT_EQ(AppLanguages::nativeName(AppLanguage::russian), u"Русский");

    EXPECT_EQ(AppLanguages::fromId(u"en"_qs), AppLanguage::english);
    EXPECT_EQ(AppLanguages::fromId(u"ru"_qs), AppLanguage::russian);
    // fromId accepts only the exact lowercase ids. Upper or mixed case, a trailing space, a region
    // suffix, an unknown code and the empty string all give no value.
    for (const QString& other : {u"EN"_qs, u"Ru"_qs, u"ru "_qs, u"ru_RU"_qs, u"de"_qs, QString()})
        EXPECT_FALSE(AppLanguages::fromId(other).has_value()) << other.toStdString();
}

// A fresh defaults file in a temporary directory keeps the shared defaults untouched. A missing
// key, a non-string value and any string other than exactly "ru" all read as English.
TEST(L10n, OnlyAnExactStoredRuMeansRussian)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    EXPECT_EQ(L10n::storedLanguage(defaults), AppLanguage::english);  // missing

    const std::pair<QJsonValue, AppLanguage> cases[] = {
        {u"en"_qs, AppLanguage::english}, {u"EN"_qs, AppLanguage::english},
        {u"de"_qs, AppLanguage::english}, {u"RU"_qs, AppLanguage::english},
        {true, AppLanguage::english},     {QJsonArray{u"ru"_qs}, AppLanguage::english},
        {u"ru"_qs, AppLanguage::russian},
    };
    for (const auto& [stored, expected] : cases) {
        defaults.setValue(L10n::defaultsKey, stored);
        EXPECT_EQ(L10n::storedLanguage(defaults), expected) << stored.toVariant().toString().toStdString();
    }
}

TEST(L10n, SettingTheLanguageStoresItAndNotifiesOnlyOnChange)
{
    L10n& l10n = L10n::shared();
    UserDefaults& defaults = UserDefaults::standard();
    // The test starts from English and ends by setting English again, so later tests that assert
    // the same start still hold.
    ASSERT_EQ(l10n.language(), AppLanguage::english);
    QSignalSpy languageSpy(&l10n, &L10n::languageChanged);
    QSignalSpy defaultsSpy(&defaults, &UserDefaults::valueChanged);

    l10n.setLanguage(AppLanguage::russian);
    EXPECT_EQ(l10n.language(), AppLanguage::russian);
    ASSERT_EQ(languageSpy.count(), 1);
    EXPECT_EQ(languageSpy.at(0).at(0).value<AppLanguage>(), AppLanguage::russian);
    EXPECT_EQ(defaults.stringValue(L10n::defaultsKey), u"ru"_qs);
    // Setting the language also stores a one-element system language list holding the same id.
    EXPECT_EQ(SystemLanguage::storedLanguages(defaults), QStringList{u"ru"_qs});
    EXPECT_EQ(L(u"Cancel"_qs), u"Отмена");

    // The same language again: no notification and nothing written.
    languageSpy.clear();
    defaultsSpy.clear();
    // Setting the language already active must neither emit languageChanged nor write to the
    // defaults.
    l10n.setLanguage(AppLanguage::russian);
    EXPECT_EQ(languageSpy.count(), 0);
    EXPECT_EQ(defaultsSpy.count(), 0);

    l10n.setLanguage(AppLanguage::english);
    EXPECT_EQ(languageSpy.count(), 1);
    EXPECT_EQ(defaults.stringValue(L10n::defaultsKey), u"en"_qs);
    EXPECT_EQ(SystemLanguage::storedLanguages(defaults), QStringList{u"en"_qs});

    // What was stored is what the next process starts in.
    defaults.flush();
    UserDefaults reopened(defaults.path());
    EXPECT_EQ(L10n::storedLanguage(reopened), AppLanguage::english);
}

TEST(L10n, OverrideForThisRunWritesNoDefaults)
{
    L10n& l10n = L10n::shared();
    UserDefaults& defaults = UserDefaults::standard();
    const QJsonValue storedBefore = defaults.value(L10n::defaultsKey);
    QSignalSpy languageSpy(&l10n, &L10n::languageChanged);
    QSignalSpy defaultsSpy(&defaults, &UserDefaults::valueChanged);
    {
        InLanguage russian(AppLanguage::russian);
        EXPECT_EQ(l10n.language(), AppLanguage::russian);
        EXPECT_EQ(L(u"Cancel"_qs), u"Отмена");
    }
    EXPECT_EQ(l10n.language(), AppLanguage::english);
    // There are two notifications: one when the override switches to Russian and one when leaving
    // the scope switches back. Neither one writes a defaults value.
    EXPECT_EQ(languageSpy.count(), 2);
    EXPECT_EQ(defaultsSpy.count(), 0);
    EXPECT_EQ(defaults.value(L10n::defaultsKey), storedBefore);
}

TEST(SystemLanguage, StoresTheListOnlyWhenItDiffers)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    QSignalSpy spy(&defaults, &UserDefaults::valueChanged);

    SystemLanguage::storeLanguages(defaults, {u"ru"_qs});
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(defaults.value(SystemLanguage::defaultsKey), QJsonArray{u"ru"_qs});
    // Storing a list equal to the stored one emits no valueChanged.
    SystemLanguage::storeLanguages(defaults, {u"ru"_qs});
    EXPECT_EQ(spy.count(), 1);

    // A list with more entries, or a value of another type, is replaced.
    defaults.setValue(SystemLanguage::defaultsKey, QJsonArray{u"ru"_qs, u"en"_qs});
    defaults.setValue(u"other"_qs, 1);
    spy.clear();
    SystemLanguage::storeLanguages(defaults, {u"ru"_qs});
    EXPECT_EQ(spy.count(), 1);
    defaults.setValue(SystemLanguage::defaultsKey, u"ru"_qs);
    // A plain string under the list key is not read as a list, so storedLanguages returns an empty
    // list, and the next store replaces the string with an array.
    EXPECT_TRUE(SystemLanguage::storedLanguages(defaults).isEmpty());
    SystemLanguage::storeLanguages(defaults, {u"ru"_qs});
    EXPECT_EQ(defaults.value(SystemLanguage::defaultsKey), QJsonArray{u"ru"_qs});
}

TEST(SystemLanguage, AppliesTheLocaleOfTheLanguage)
{
    // The default QLocale is saved and restored at the end because applyToToolkit changes the
    // process-wide default. Russian gives a comma as the decimal separator, so 1.5 is shown as
    // 1,5.
    const QLocale before;
    SystemLanguage::applyToToolkit(AppLanguage::russian);
    EXPECT_EQ(QLocale().name(), u"ru_RU");
    EXPECT_EQ(QLocale().toString(1.5), u"1,5");
    SystemLanguage::applyToToolkit(AppLanguage::english);
    EXPECT_EQ(QLocale().name(), u"en_US");
    QLocale::setDefault(before);
}
