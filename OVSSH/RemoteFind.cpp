/*
 * Turns a name query into a remote `find` command line and turns that command's output back into a
 * sorted list of paths. The functions only transform strings; command and parse are meant to be
 * used as a pair around one remote run.
 */
#include "OVSSH/RemoteFind.h"

#include "OVPlatform/Core/TextTrim.h"

#include "OVModels/NameOrder.h"
#include "OVSSH/ShellWords.h"

#include <algorithm>

namespace RemoteFind {

QString namePattern(const QString& query)
{
    const QString trimmed = TextTrim::spacesAndTabs(query);
    if (trimmed.contains(QLatin1Char('*')) || trimmed.contains(QLatin1Char('?')))
        return trimmed;
    // Example: "log" becomes "*log*", while "*.txt" is kept as it is.
    return QLatin1Char('*') + trimmed + QLatin1Char('*');
}

QString command(const QString& root, const QString& query, int limit)
{
    // -mindepth 1 leaves out the root itself. /proc, /sys, /dev and /run are pruned whatever the
    // root. Error messages go to /dev/null so they never mix with paths. qint64 keeps limit + 1
    // from overflowing when limit is INT_MAX.
    return QStringLiteral("find ") + ShellWords::quote(root)
           + QStringLiteral(" -mindepth 1 \\( -path /proc -o -path /sys -o -path /dev -o -path /run \\) -prune")
           + QStringLiteral(" -o -iname ") + ShellWords::quote(namePattern(query))
           + QStringLiteral(" -print 2>/dev/null | head -n ") + QString::number(qint64(limit) + 1);
}

QStringList parse(const QString& output, const QString& root, bool includeHidden)
{
    // The trailing slash stops root "/a/b" from accepting "/a/bc/x". A root that already ends in
    // "/" is used as it is.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    QStringList result;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(prefix))
            continue;
        if (!includeHidden) {
            // Only components below root are checked, so a hidden root still yields results.
            const QStringList parts = line.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (std::any_of(parts.begin(), parts.end(),
                            [](const QString& p) { return p.startsWith(QLatin1Char('.')); }))
                continue;
        }
        result << line;
    }
    // Stable, so paths that NameOrder::less ranks as equal keep the order find printed them in.
    std::stable_sort(result.begin(), result.end(), NameOrder::less);
    return result;
}

}  // namespace RemoteFind
