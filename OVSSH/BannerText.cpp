#include "OVSSH/BannerText.h"

#include <QTextBoundaryFinder>

namespace BannerText {

qsizetype length(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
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
        if (++seen == count)
            return text.left(position);
    }
    return text;
}

QString paint(const QString& text, const char* code, bool color)
{
    if (!color || text.isEmpty())
        return text;
    return QStringLiteral("\x1b[") + QLatin1String(code) + QLatin1Char('m') + text + QStringLiteral("\x1b[0m");
}

QString repeat(const QString& unit, qsizetype count)
{
    return count > 0 ? unit.repeated(count) : QString();
}

}  // namespace BannerText
