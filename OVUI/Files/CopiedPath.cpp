#include "OVUI/Files/CopiedPath.h"

namespace {

// ByteNames keeps a byte that is not part of valid UTF-8 as the lone surrogate
// U+DC80 + (byte - 0x80); a surrogate in a pair is a character of its own.
bool isKeptByte(const QString& text, qsizetype i)
{
    return text[i].isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate());
}

QString hexByte(uint byte)
{
    return QStringLiteral("\\x") + QString::number(byte, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

}  // namespace

QString copiedPath(const QString& path)
{
    bool bytes = false;
    for (qsizetype i = 0; i < path.size() && !bytes; ++i)
        bytes = isKeptByte(path, i);
    if (!bytes)
        return path;
    QString quoted = QStringLiteral("$'");
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path[i];
        if (isKeptByte(path, i))
            quoted += hexByte(c.unicode() - 0xDC00);
        else if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            quoted += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            quoted += hexByte(c.unicode());
        else
            quoted += c;
    }
    quoted += QLatin1Char('\'');
    return quoted;
}
