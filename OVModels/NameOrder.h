#pragma once

#include <QCollatorSortKey>
#include <QString>

// The ordering of names in lists shown to the user: locale-aware, case and width
// folded, digit runs by numeric value (host2 before host10), and a final
// tie-break so only identical texts compare equal (sorts stay deterministic).
namespace NameOrder {

// <0, 0 or >0. Uses the user's locale; under the C/POSIX locale (where the
// collator drops numeric ordering) it falls back to en_US.
int compare(const QString& a, const QString& b);
inline bool less(const QString& a, const QString& b)
{
    return compare(a, b) < 0;
}

// A name prepared for many comparisons (sorting a large list): compare() on two
// keys orders exactly as compare() on their texts, without the collator's work
// per comparison. Made for the current thread's locale.
struct Key {
    QCollatorSortKey folded;
    QCollatorSortKey exact;
    QString text;
};
Key key(const QString& text);
int compare(const Key& a, const Key& b);

}  // namespace NameOrder
