/*
 * Writes UUIDs as upper-case text without braces and reads back only the exact 36-character dashed
 * form, in either case, checking its shape before QUuid parses it.
 */
#include "OVPlatform/Core/UUIDText.h"

namespace UUIDText {

QString format(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parse(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Positions 8, 13, 18 and 23 are the dashes of the 8-4-4-4-12 layout; every other position
        // must be a hex digit.
        const bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash) {
            if (c != u'-')
                return std::nullopt;
            continue;
        }
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

}  // namespace UUIDText
