#include "OVL10n/L10n.h"

#include "OVL10n/L10nDisplay.h"
#include "OVL10n/RussianExtraTable.h"
#include "OVL10n/RussianTable.h"
#include "OVL10n/SystemLanguage.h"
#include "OVPlatform/Core/UserDefaults.h"

#include <QCoreApplication>

L10n::L10n()
{
    m_stored = storedLanguage(UserDefaults::standard());

    // The first use may come from a worker thread; signals belong on the main thread.
    if (auto* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

L10n& L10n::shared()
{
    static L10n* const instance = new L10n;
    return *instance;
}

AppLanguage L10n::storedLanguage(const UserDefaults& defaults)
{
    const auto stored = defaults.stringValue(defaultsKey);
    return stored && *stored == u"ru" ? AppLanguage::russian : AppLanguage::english;
}

AppLanguage L10n::language() const
{
    std::lock_guard guard(m_lock);
    return m_stored;
}

void L10n::setLanguage(AppLanguage language)
{
    {
        std::lock_guard guard(m_lock);
        if (m_stored == language)
            return;
        m_stored = language;
    }
    emit languageChanged(language);
    UserDefaults::standard().setValue(defaultsKey, AppLanguages::id(language));
    applyToSystem();
}

void L10n::applyToSystem()
{
    SystemLanguage::storeLanguages(UserDefaults::standard(), QStringList{AppLanguages::id(language())});
    applyToToolkit();
}

void L10n::applyToToolkit()
{
    const AppLanguage current = language();
    bool first = false;
    {
        std::lock_guard guard(m_lock);
        first = !m_appliedToToolkit;
        m_appliedToToolkit = true;
    }
    // The toolkit's locale and translations are fixed for the life of the process
    // (widgets already built would not follow, and the default locale is not safe
    // to swap while other threads format text), so only the first call applies them.
    if (first)
        SystemLanguage::applyToToolkit(current);
}

void L10n::overrideForThisRun(AppLanguage language)
{
    {
        std::lock_guard guard(m_lock);
        if (m_stored == language)
            return;
        m_stored = language;
    }
    emit languageChanged(language);
}

namespace {

// Russian when the language is Russian and either table has the key, else the key.
// The main table is asked first; the additional one only fills its gaps.
QString templateFor(const QString& key, AppLanguage language)
{
    if (language == AppLanguage::russian) {
        if (const QString* russian = RussianTable::string(key))
            return *russian;
        if (const QString* russian = RussianExtraTable::string(key))
            return *russian;
    }
    return key;
}

}  // namespace

namespace L10nDetail {

QString translateAndFill(const QString& key, const QStringList& args)
{
    const AppLanguage language = L10n::shared().language();
    // Shortcut glyphs and product names are rendered in the text itself, never in
    // the arguments (a file or host name is shown as it is).
    return L10nFormat::fill(L10nDisplay::forThisPlatform(templateFor(key, language), language), args);
}

}  // namespace L10nDetail

QString L(const QString& key)
{
    const AppLanguage language = L10n::shared().language();
    return L10nDisplay::forThisPlatform(templateFor(key, language), language);
}

QString LaterText::text() const
{
    // Without arguments L leaves placeholders as written; so does this.
    return args.isEmpty() ? L(key) : L10nDetail::translateAndFill(key, args);
}

QString LC(const char* context, const QString& key)
{
    const AppLanguage language = L10n::shared().language();
    if (language == AppLanguage::russian) {
        const QString qualified = QString::fromLatin1(context) + QChar(0x04) + key;
        if (const QString* russian = RussianExtraTable::string(qualified))
            return L10nDisplay::forThisPlatform(*russian, language);
    }
    return L(key);
}

QString LN(qint64 count, const QString& one, const QString& other)
{
    const AppLanguage language = L10n::shared().language();
    const QStringList* forms = language == AppLanguage::russian ? RussianTable::plural(other) : nullptr;
    // English texts passed to LN are not looked up in the string table.
    const QString& templ = forms ? forms->at(L10nFormat::russianPluralIndex(count)) : count == 1 ? one : other;
    return L10nFormat::fill(L10nDisplay::forThisPlatform(templ, language), {L10nDetail::argumentText(count)});
}
