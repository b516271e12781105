#pragma once

#include "OVL10n/AppLanguage.h"
#include "OVL10n/L10nFormat.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <charconv>
#include <mutex>
#include <string_view>
#include <type_traits>

class UserDefaults;

// The process-wide language setting. Created on first use (from any thread),
// never destroyed. The language is read under a mutex, so L and LN may run on
// worker threads; changes are made on the main thread and announced there.
class L10n : public QObject {
    Q_OBJECT
public:
    // The user-defaults key that keeps the chosen language between runs.
    static inline const QString defaultsKey = QStringLiteral("appLanguage");

    static L10n& shared();

    // The language a new process starts in: Russian only for an exact "ru" under
    // "appLanguage"; a missing value, "en" or anything else means English (the
    // system locale is deliberately not consulted).
    static AppLanguage storedLanguage(const UserDefaults& defaults);

    AppLanguage language() const;
    // Stores the language, remembers it in the user defaults and hands it on to
    // the toolkit. Setting the current language again does nothing at all.
    void setLanguage(AppLanguage language);

    // Keeps the toolkit's language list (SystemLanguage) in step with the current
    // language. The first call in a process also applies the language to the
    // running toolkit (default locale, Qt's own translations), as applyToToolkit
    // does. Later changes reach the toolkit's texts at the next start.
    void applyToSystem();

    // The first call in a process applies the current language to the running
    // toolkit, without storing the language list; later calls do nothing. The
    // application calls it at start, before any window exists, and stores the
    // list with applyToSystem once its window shows: on a first start that is a
    // write of the user defaults, flushed to disk, that the window need not wait for.
    void applyToToolkit();

    // Changes the language of this process only: no user default is written.
    void overrideForThisRun(AppLanguage language);

signals:
    void languageChanged(AppLanguage language);

private:
    L10n();

    mutable std::mutex m_lock;
    AppLanguage m_stored = AppLanguage::english;
    bool m_appliedToToolkit = false;
};

namespace L10nDetail {

// The plain text of one argument of L: texts stay themselves, integers become
// their decimal digits (with "-" when negative).
template <typename T>
QString argumentText(const T& value)
{
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    } else if constexpr (std::is_same_v<D, char>) {
        return QString(QChar::fromLatin1(value));
    } else if constexpr (std::is_same_v<D, char16_t> || std::is_same_v<D, QChar>) {
        return QString(QChar(value));
    } else if constexpr (std::is_integral_v<D>) {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return QString::fromLatin1(buffer, result.ptr - buffer);
    } else if constexpr (std::is_enum_v<D>) {
        return argumentText(static_cast<std::underlying_type_t<D>>(value));
    } else if constexpr (std::is_floating_point_v<D>) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return QString::fromLatin1(buffer, result.ptr - buffer);
    } else if constexpr (std::is_convertible_v<const T&, QStringView>) {
        return QStringView(value).toString();
    } else if constexpr (std::is_convertible_v<const T&,
                                               std::string_view> && !std::is_convertible_v<const T&, const char*>) {
        const std::string_view text(value);
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    } else if constexpr (std::is_convertible_v<const T&, const char*>) {
        return QString::fromUtf8(static_cast<const char*>(value));
    } else if constexpr (std::is_convertible_v<const T&, QString>) {
        return QString(value);
    } else {
        static_assert(std::is_convertible_v<const T&, QString>, "L: unsupported argument type");
        return {};
    }
}

QString translateAndFill(const QString& key, const QStringList& args);

}  // namespace L10nDetail

// A shown text: the Russian translation of the English key when the language is
// Russian and the table has it, otherwise the key itself. Without arguments no
// placeholder is touched.
QString L(const QString& key);

template <typename... Args>
requires(sizeof...(Args) > 0) QString L(const QString& key, const Args&... args)
{
    return L10nDetail::translateAndFill(key, QStringList{L10nDetail::argumentText(args)...});
}

// A shown text that a model keeps for its views: the English key and the texts of
// its arguments, worded with L each time it is read. A view that words its texts
// again after a switch of the language then shows the message in the new language
// too, where a text worded once, when the model made it, would stay in the old one.
struct LaterText {
    QString key;
    QStringList args;

    QString text() const;
    bool operator==(const LaterText&) const = default;
};

template <typename... Args>
LaterText LLater(const QString& key, const Args&... args)
{
    return LaterText{key, QStringList{L10nDetail::argumentText(args)...}};
}

// A text whose Russian depends on where it stands: the English is `key`, and
// the Russian is looked up under `context`, U+0004 and `key` before the plain
// key (the section "Paste" is a noun, "Вставка"; the button "Paste" is the
// verb, "Вставить").
QString LC(const char* context, const QString& key);

// A counted text: `one` and `other` are the English singular and plural, each with
// one "%@" for the count. Russian picks one of three forms by the count.
QString LN(qint64 count, const QString& one, const QString& other);
