#include "OVModels/NameOrder.h"

#include "OVL10n/L10nLocale.h"

#include <QCollator>
#include <QLocale>

#include <memory>

namespace {

// Names are ordered by the rules of the interface language of the moment (in
// Russian, Cyrillic names before Latin ones), not by the locale the toolkit was
// given at start. Under the C/POSIX locale the collator ignores numeric mode, so
// it is replaced by a real locale.
QLocale orderingLocale()
{
    QLocale locale = L10nLocale::current();
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

struct Collators {
    QString localeName;
    QCollator folded;  // case and width folded, numeric
    QCollator exact;   // tie-break: case and width count, still numeric
};

// QCollator is not safe to share between threads; each thread keeps its own
// and rebuilds it when the language changes.
Collators& collators()
{
    thread_local std::unique_ptr<Collators> cached;
    const QLocale locale = orderingLocale();
    const QString name = locale.bcp47Name();
    if (!cached || cached->localeName != name) {
        cached = std::make_unique<Collators>(Collators{name, QCollator(locale), QCollator(locale)});
        cached->folded.setNumericMode(true);
        cached->folded.setCaseSensitivity(Qt::CaseInsensitive);
        cached->exact.setNumericMode(true);
        cached->exact.setCaseSensitivity(Qt::CaseSensitive);
    }
    return *cached;
}

}  // namespace

namespace NameOrder {

int compare(const QString& a, const QString& b)
{
    if (a == b)
        return 0;
    Collators& c = collators();
    if (const int r = c.folded.compare(a, b); r != 0)
        return r;
    if (const int r = c.exact.compare(a, b); r != 0)
        return r;
    // Texts the collator cannot tell apart (e.g. differing only in ignorable
    // characters) still get a fixed order.
    return QString::compare(a, b, Qt::CaseSensitive) < 0 ? -1 : 1;
}

Key key(const QString& text)
{
    Collators& c = collators();
    return Key{c.folded.sortKey(text), c.exact.sortKey(text), text};
}

int compare(const Key& a, const Key& b)
{
    if (a.text == b.text)
        return 0;
    if (const int r = a.folded.compare(b.folded); r != 0)
        return r;
    if (const int r = a.exact.compare(b.exact); r != 0)
        return r;
    return QString::compare(a.text, b.text, Qt::CaseSensitive) < 0 ? -1 : 1;
}

}  // namespace NameOrder
