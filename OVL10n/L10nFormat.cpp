/*
 * Fills placeholders by walking the template one grapheme cluster at a time, found with
 * QTextBoundaryFinder, and picks a Russian plural form from a count; both are pure functions of
 * their arguments.
 */
#include "OVL10n/L10nFormat.h"

#include <QTextBoundaryFinder>

namespace L10nFormat {

QString fill(const QString& templ, const QStringList& args)
{
    // Walk user-perceived characters, so a "%" followed by a combining mark is not
    // read as "%" plus something else.
    QList<qsizetype> bounds;
    bounds.reserve(templ.size() + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, templ);
    for (qsizetype p = 0; p != -1; p = finder.toNextBoundary())
        bounds.append(p);
    // Adds the end offset if the finder did not report it, so character(i) for the last cluster
    // has an end bound.
    if (bounds.isEmpty() || bounds.last() != templ.size())
        bounds.append(templ.size());
    const qsizetype count = bounds.size() - 1;
    auto character = [&](qsizetype i) { return QStringView(templ).mid(bounds[i], bounds[i + 1] - bounds[i]); };

    QString out;
    out.reserve(templ.size() + 16 * args.size());
    qsizetype sequential = 0;
    qsizetype i = 0;
    while (i < count) {
        const QStringView c = character(i);
        if (c != u"%") {
            out += c;
            ++i;
            continue;
        }
        // "%@" takes the next sequential argument; the counter advances even when none is left, so
        // each later "%@" also stays empty.
        if (i + 1 < count && character(i + 1) == u"@") {
            if (sequential < args.size())
                out += args[sequential];
            ++sequential;
            i += 2;
            continue;
        }
        if (i + 3 < count) {
            const QStringView digit = character(i + 1);
            // Only one digit qualifies, so "%10$@" fails here and its "%" is copied.
            if (digit.size() == 1 && digit[0].isDigit() && character(i + 2) == u"$" && character(i + 3) == u"@") {
                const int n = digit[0].digitValue();
                if (n >= 1 && n <= args.size())
                    out += args[n - 1];
                i += 4;
                continue;
            }
        }
        out += u'%';
        ++i;
    }
    return out;
}

int russianPluralIndex(qint64 n)
{
    // Take the remainder before the magnitude: negating the most negative count
    // would overflow.
    const qint64 m = n % 100 < 0 ? -(n % 100) : n % 100;
    // m lies in 0..99: for -121, n % 100 is -21, so m is 21 and the form is 0.
    if (m >= 11 && m <= 14)
        return 2;
    const qint64 r = m % 10;
    if (r == 1)
        return 0;
    if (r >= 2 && r <= 4)
        return 1;
    return 2;
}

}  // namespace L10nFormat
