/*
 * Keeps the default icon name and the offered list as function-local statics, built on first call
 * and returned by reference, so every caller shares one instance.
 */
#include "OVModels/SessionIcon.h"

namespace SessionIcon {

const QString& defaultName()
{
    static const QString name = QStringLiteral("terminal");
    return name;
}

const QStringList& all()
{
    // The default name, "terminal", is also the first entry here.
    static const QStringList names{
        QStringLiteral("terminal"),       QStringLiteral("server.rack"),   QStringLiteral("desktopcomputer"),
        QStringLiteral("laptopcomputer"), QStringLiteral("cloud"),         QStringLiteral("cpu"),
        QStringLiteral("network"),        QStringLiteral("externaldrive"), QStringLiteral("house"),
        QStringLiteral("building.2"),     QStringLiteral("shield"),        QStringLiteral("globe"),
        QStringLiteral("flask"),          QStringLiteral("hammer"),        QStringLiteral("gamecontroller"),
        QStringLiteral("display")};
    return names;
}

}  // namespace SessionIcon
