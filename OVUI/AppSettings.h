#pragma once

#include "OVUI/AppearanceMode.h"
#include "OVTerminal/PastePolicy.h"
#include "OVPlatform/Core/UserDefaults.h"

#include <QList>
#include <QString>

// The user's settings as the root model keeps them, with their user-default keys
// and how a stored value is read back. Reading never fails: a missing entry, one
// of the wrong kind or out of range gives the default.
namespace AppSettings {

inline const QString fontSizeKey = QStringLiteral("terminalFontSize");
inline const QString appearanceKey = QStringLiteral("appearance");
inline const QString highlightOutputKey = QStringLiteral("highlightOutput");
inline const QString confirmMultilinePasteKey = QStringLiteral("confirmMultilinePaste");
inline const QString pasteTypographyKey = QStringLiteral("pasteTypography");
inline const QString x11HiDPIKey = QStringLiteral("x11HiDPI");
inline const QString x11CommandShortcutsKey = QStringLiteral("x11CommandShortcuts");
inline const QString showSessionBannerKey = QStringLiteral("showSessionBanner");
inline const QString showLocalBannerKey = QStringLiteral("showLocalBanner");
inline const QString monitorEnabledKey = QStringLiteral("serverMonitorEnabled");
inline const QString monitorIntervalKey = QStringLiteral("serverMonitorInterval");
inline const QString controlPersistMinutesKey = QStringLiteral("controlPersistMinutes");

inline constexpr double defaultFontSize = 13;
inline constexpr double minimumFontSize = 8;
inline constexpr double maximumFontSize = 36;
inline constexpr qint64 defaultMonitorInterval = 2;
inline constexpr qint64 defaultControlPersistMinutes = 10;

// What the settings window offers.
const QList<qint64>& controlPersistChoices();   // minutes: 1, 5, 10, 30, 60
const QList<qint64>& monitorIntervalChoices();  // seconds: 1, 2, 5, 10

// A stored boolean, or the numbers 0 and 1; anything else gives the fallback.
bool readBool(const UserDefaults& defaults, const QString& key, bool fallback);
// Greater than 0, else 13; large values are kept (the font operations clamp).
double readFontSize(const UserDefaults& defaults);
AppearanceMode readAppearance(const UserDefaults& defaults);
TypographyFix readPasteTypography(const UserDefaults& defaults);
// 1, 2, 5 or 10, else 2.
qint64 readMonitorInterval(const UserDefaults& defaults);
// 1 or more, else 10.
qint64 readControlPersistMinutes(const UserDefaults& defaults);

// The ControlPersist time ssh is given. ssh reads it into an int and refuses the
// whole command line beyond that, so an absurd stored number of minutes is held
// to the largest whole minute ssh still accepts instead of breaking every
// connection.
qint64 controlPersistSeconds(qint64 minutes);

double clampFontSize(double size);

}  // namespace AppSettings
