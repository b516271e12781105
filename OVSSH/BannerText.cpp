/*
 * Measures text in user-perceived characters (grapheme clusters) rather than UTF-16 units, cuts it
 * to a number of them, wraps it in an SGR colour sequence and draws a rounded box. frame is built
 * on the other helpers: it measures and cuts each line by its plain text and writes its painted
 * text, so escape codes never count towards a width.
 */
#include "OVSSH/BannerText.h"

#include <QTextBoundaryFinder>

namespace BannerText {

qsizetype length(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each boundary after the start closes one grapheme, so a letter followed by a combining
    // accent counts once. toNextBoundary returns -1 past the end, which stops the loop.
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString prefix(const QString& text, qsizetype count)
{
    if (count <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position;
    while ((position = finder.toNextBoundary()) >= 0) {
        // position is the end offset of the count-th grapheme. When text has fewer graphemes than
        // count, the loop runs out and the whole text is returned.
        if (++seen == count)
            return text.left(position);
    }
    return text;
}

QString paint(const QString& text, const char* code, bool color)
{
    if (!color || text.isEmpty())
        return text;
    // The trailing ESC [0m resets every attribute, so the colour cannot leak into whatever
    // follows.
    return QStringLiteral("\x1b[") + QLatin1String(code) + QLatin1Char('m') + text + QStringLiteral("\x1b[0m");
}

QString repeat(const QString& unit, qsizetype count)
{
    return count > 0 ? unit.repeated(count) : QString();
}

QStringList frame(const QList<Line>& lines, qsizetype width, bool color, const QString& title, const char* titleCode)
{
    QStringList out;
    if (title.isEmpty()) {
        out << QLatin1Char(' ')
                   + paint(QStringLiteral("╭") + repeat(QStringLiteral("─"), width + 2) + QStringLiteral("╮"), "2",
                           color);
    } else {
        // "╭─ " + title + " " + (width − length(title) − 1) dashes + "╮" adds up to width + 4
        // columns, the same as the untitled border. Example: width 10 and title "ab" gives 3 + 2 +
        // 1 + 7 + 1 = 14.
        out << QLatin1Char(' ') + paint(QStringLiteral("╭─"), "2", color) + QLatin1Char(' ')
                   + paint(title, titleCode, color) + QLatin1Char(' ')
                   + paint(repeat(QStringLiteral("─"), width - length(title) - 1) + QStringLiteral("╮"), "2", color);
    }
    const QString bar = paint(QStringLiteral("│"), "2", color);
    for (Line line : lines) {
        // Too long: width − 1 graphemes plus "…" fill exactly width columns.
        if (length(line.plain) > width) {
            line.plain = prefix(line.plain, width - 1) + QStringLiteral("…");
            line.painted = line.plain;
        }
        // The padding is counted from plain, because painted also holds escape codes that take no
        // column.
        out << QLatin1Char(' ') + bar + QLatin1Char(' ') + line.painted
                   + QString(width - length(line.plain), QLatin1Char(' ')) + QLatin1Char(' ') + bar;
    }
    out << QLatin1Char(' ')
               + paint(QStringLiteral("╰") + repeat(QStringLiteral("─"), width + 2) + QStringLiteral("╯"), "2", color);
    return out;
}

}  // namespace BannerText
