/*
 * Maps each tag colour to its stored name and back. fromRawValue walks all() and compares each
 * entry's rawValue, so a colour parses only if all() lists it.
 */
#include "OVModels/SessionColor.h"

namespace SessionColors {

const std::array<SessionColor, 11>& all()
{
    static const std::array<SessionColor, 11> colors{SessionColor::red,   SessionColor::orange, SessionColor::yellow,
                                                     SessionColor::green, SessionColor::mint,   SessionColor::teal,
                                                     SessionColor::blue,  SessionColor::indigo, SessionColor::purple,
                                                     SessionColor::pink,  SessionColor::gray};
    return colors;
}

QString rawValue(SessionColor color)
{
    switch (color) {
    case SessionColor::red:
        return QStringLiteral("red");
    case SessionColor::orange:
        return QStringLiteral("orange");
    case SessionColor::yellow:
        return QStringLiteral("yellow");
    case SessionColor::green:
        return QStringLiteral("green");
    case SessionColor::mint:
        return QStringLiteral("mint");
    case SessionColor::teal:
        return QStringLiteral("teal");
    case SessionColor::blue:
        return QStringLiteral("blue");
    case SessionColor::indigo:
        return QStringLiteral("indigo");
    case SessionColor::purple:
        return QStringLiteral("purple");
    case SessionColor::pink:
        return QStringLiteral("pink");
    case SessionColor::gray:
        return QStringLiteral("gray");
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; it is
    // stored as "gray".
    return QStringLiteral("gray");
}

std::optional<SessionColor> fromRawValue(QStringView raw)
{
    // Linear scan over the eleven colours. "Red" gives none, because the comparison is exact.
    for (SessionColor color : all()) {
        if (raw == rawValue(color))
            return color;
    }
    return std::nullopt;
}

}  // namespace SessionColors
