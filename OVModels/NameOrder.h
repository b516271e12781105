#pragma once

#include <QCollatorSortKey>
#include <QString>

// The ordering of names in lists shown to the user: locale-aware, case and width
// folded, digit runs by numeric value (host2 before host10), and a final
// tie-break so only identical texts compare equal (sorts stay deterministic).
namespace NameOrder {

// <0, 0 or >0. Uses the rules of the interface language of the moment
// (L10nLocale::current()), so a list sorted again after a switch of the language
// takes the new language's order.
int compare(const QString& a, const QString& b);
inline bool less(const QString& a, const QString& b)
{
    return compare(a, b) < 0;
}

// A name prepared for many comparisons (sorting a large list): compare() on two
// keys orders exactly as compare() on their texts, without the collator's work
// per comparison. Made for the language of the moment: keys made before a switch
// of the language are made again.
struct Key {
    QCollatorSortKey folded;
    QCollatorSortKey exact;
    QString text;
};
Key key(const QString& text);
int compare(const Key& a, const Key& b);

}  // namespace NameOrder
