/*
 * Turns stored user defaults into settings the app can use and keeps the lists of values the
 * settings window offers. Each read stands alone and falls back to a fixed default when the entry
 * is missing, of the wrong kind or out of range.
 */
#include "OVUI/AppSettings.h"

#include <algorithm>
#include <limits>

namespace AppSettings {

const QList<qint64>& controlPersistChoices()
{
    static const QList<qint64> choices{1, 5, 10, 30, 60};
    return choices;
}

const QList<qint64>& monitorIntervalChoices()
{
    static const QList<qint64> choices{1, 2, 5, 10};
    return choices;
}

bool readBool(const UserDefaults& defaults, const QString& key, bool fallback)
{
    if (const std::optional<bool> value = defaults.boolValue(key))
        return *value;
    // A boolean stored as an integer counts only when it is 0 or 1, so a stored 2 gives the
    // fallback rather than true.
    if (const std::optional<qint64> number = defaults.integerValue(key); number && (*number == 0 || *number == 1))
        return *number == 1;
    return fallback;
}

double readFontSize(const UserDefaults& defaults)
{
    const double stored = defaults.doubleValue(fontSizeKey).value_or(0);
    return stored > 0 ? stored : defaultFontSize;
}

AppearanceMode readAppearance(const UserDefaults& defaults)
{
    return AppearanceModes::fromRawValue(defaults.stringValue(appearanceKey).value_or(QString()))
        .value_or(AppearanceMode::system);
}

TypographyFix readPasteTypography(const UserDefaults& defaults)
{
    return TypographyFixes::fromRawValue(defaults.stringValue(pasteTypographyKey).value_or(QString()))
        .value_or(TypographyFix::ask);
}

qint64 readMonitorInterval(const UserDefaults& defaults)
{
    const qint64 stored = defaults.integerValue(monitorIntervalKey).value_or(0);
    // Only a value from the offered list is kept, so a stored 3 gives 2.
    return monitorIntervalChoices().contains(stored) ? stored : defaultMonitorInterval;
}

qint64 readControlPersistMinutes(const UserDefaults& defaults)
{
    const qint64 stored = defaults.integerValue(controlPersistMinutesKey).value_or(0);
    return stored >= 1 ? stored : defaultControlPersistMinutes;
}

qint64 controlPersistSeconds(qint64 minutes)
{
    // With a 32-bit int, 2147483647 / 60 is 35791394 minutes, whose 2147483640 seconds still fit
    // an int. Zero or a negative number becomes 1 minute, or 60 seconds.
    constexpr qint64 largestMinutes = std::numeric_limits<int>::max() / 60;
    return std::clamp<qint64>(minutes, 1, largestMinutes) * 60;
}

double clampFontSize(double size)
{
    if (!(size > minimumFontSize))  // also catches NaN
        return minimumFontSize;
    return std::min(size, maximumFontSize);
}

}  // namespace AppSettings
