/*
 * Each setting is read from the UserDefaults store once, in the constructor, and checked by its
 * kind: readBool accepts a boolean or the integers 0 and 1, numbers are checked against a lower
 * bound or the list of choices, and enums are parsed from their raw strings. Every public setter
 * goes through assignChanged, emits that setting's change signal only when the value differed, and
 * then calls store(), so the write and stored() happen even when nothing changed. setFontSize is
 * the exception: it only assigns, and adjustFontSize and resetFontSize clamp, assign and then
 * store.
 */
#include "OVUI/Model/AppSettings.h"

#include "OVPlatform/Core/AssignChanged.h"

#include <QJsonValue>

#include <algorithm>
#include <limits>

namespace {

// A stored boolean, or the numbers 0 and 1; anything else gives the fallback.
bool readBool(const UserDefaults& defaults, const QString& key, bool fallback)
{
    // A stored boolean wins; an integer is tried only when the entry is not a boolean, so a stored
    // 1 gives true and a stored 2 gives the fallback.
    if (const std::optional<bool> value = defaults.boolValue(key))
        return *value;
    if (const std::optional<qint64> number = defaults.integerValue(key); number && (*number == 0 || *number == 1))
        return *number == 1;
    return fallback;
}

}  // namespace

// Function-local statics are built on the first call and live until exit, so the returned
// reference stays valid.
const QList<qint64>& AppSettings::controlPersistChoices()
{
    static const QList<qint64> choices{1, 5, 10, 30, 60};
    return choices;
}

const QList<qint64>& AppSettings::monitorIntervalChoices()
{
    static const QList<qint64> choices{1, 2, 5, 10};
    return choices;
}

// Worked numbers: 30 minutes gives 1800; 0 or a negative gives 60; 2147483647 / 60 is 35791394, so
// anything larger gives 2147483640 seconds, which still fits an int.
qint64 AppSettings::controlPersistSeconds(qint64 minutes)
{
    constexpr qint64 largestMinutes = std::numeric_limits<int>::max() / 60;
    return std::clamp<qint64>(minutes, 1, largestMinutes) * 60;
}

// Comparisons with NaN are false, so NaN takes the first branch. For example, 7 gives 8, 40 gives
// 36, and 12.5 stays 12.5.
double AppSettings::clampFontSize(double size)
{
    if (!(size > minimumFontSize))  // also catches NaN
        return minimumFontSize;
    return std::min(size, maximumFontSize);
}

AppSettings::AppSettings(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults)
{
    // value_or(0) makes a missing entry fail the > 0 test, as a zero or negative stored size does;
    // there is no upper clamp at this point.
    const double fontSize = m_defaults.doubleValue(fontSizeKey).value_or(0);
    m_fontSize = fontSize > 0 ? fontSize : defaultFontSize;
    // An unrecognised or missing raw value makes fromRawValue give nothing, and the outer value_or
    // picks the system mode.
    m_appearance = AppearanceModes::fromRawValue(m_defaults.stringValue(appearanceKey).value_or(QString()))
                       .value_or(AppearanceMode::system);
    // Any value of 1 or more is kept, even one the settings window does not list: a stored 45
    // stays 45, and a stored 0 gives 10.
    const qint64 persist = m_defaults.integerValue(controlPersistMinutesKey).value_or(0);
    m_controlPersistMinutes = persist >= 1 ? persist : defaultControlPersistMinutes;
    m_highlightOutput = readBool(m_defaults, highlightOutputKey, true);
    m_monitorEnabled = readBool(m_defaults, monitorEnabledKey, true);
    m_showSessionBanner = readBool(m_defaults, showSessionBannerKey, true);
    m_showLocalBanner = readBool(m_defaults, showLocalBannerKey, true);
    m_confirmMultilinePaste = readBool(m_defaults, confirmMultilinePasteKey, true);
    m_pasteTypography = TypographyFixes::fromRawValue(m_defaults.stringValue(pasteTypographyKey).value_or(QString()))
                            .value_or(TypographyFix::ask);
    // Unlike the persist minutes, the interval must be one of the listed choices, so a stored 3
    // gives 2.
    const qint64 interval = m_defaults.integerValue(monitorIntervalKey).value_or(0);
    m_monitorInterval = monitorIntervalChoices().contains(interval) ? interval : defaultMonitorInterval;
    m_x11HiDPI = readBool(m_defaults, x11HiDPIKey, true);
    m_x11CommandShortcuts = readBool(m_defaults, x11CommandShortcutsKey, true);
}

// The value is written before stored() is emitted, so handlers run after the write.
void AppSettings::store(Setting setting, const QString& key, const QJsonValue& value)
{
    m_defaults.setValue(key, value);
    emit stored(setting);
}

void AppSettings::setFontSize(double size)
{
    if (assignChanged(m_fontSize, size))
        emit fontSizeChanged();
}

void AppSettings::adjustFontSize(double delta)
{
    // For example, 13 + 1 gives 14. At 36, adding 2 still gives 36: no change signal is emitted,
    // but the value is written and stored() fires.
    setFontSize(clampFontSize(m_fontSize + delta));
    store(Setting::fontSize, fontSizeKey, m_fontSize);
}

void AppSettings::resetFontSize()
{
    setFontSize(clampFontSize(defaultFontSize));
    store(Setting::fontSize, fontSizeKey, m_fontSize);
}

void AppSettings::setAppearance(AppearanceMode mode)
{
    if (assignChanged(m_appearance, mode))
        emit appearanceChanged();
    store(Setting::appearance, appearanceKey, AppearanceModes::rawValue(mode));
}

void AppSettings::setHighlightOutput(bool on)
{
    if (assignChanged(m_highlightOutput, on))
        emit highlightOutputChanged();
    store(Setting::highlightOutput, highlightOutputKey, on);
}

void AppSettings::setConfirmMultilinePaste(bool on)
{
    if (assignChanged(m_confirmMultilinePaste, on))
        emit confirmMultilinePasteChanged();
    store(Setting::confirmMultilinePaste, confirmMultilinePasteKey, on);
}

void AppSettings::setPasteTypography(TypographyFix fix)
{
    if (assignChanged(m_pasteTypography, fix))
        emit pasteTypographyChanged();
    store(Setting::pasteTypography, pasteTypographyKey, TypographyFixes::rawValue(fix));
}

void AppSettings::setX11HiDPI(bool on)
{
    if (assignChanged(m_x11HiDPI, on))
        emit x11HiDPIChanged();
    store(Setting::x11HiDPI, x11HiDPIKey, on);
}

void AppSettings::setX11CommandShortcuts(bool on)
{
    if (assignChanged(m_x11CommandShortcuts, on))
        emit x11CommandShortcutsChanged();
    store(Setting::x11CommandShortcuts, x11CommandShortcutsKey, on);
}

void AppSettings::setShowSessionBanner(bool on)
{
    if (assignChanged(m_showSessionBanner, on))
        emit showSessionBannerChanged();
    store(Setting::showSessionBanner, showSessionBannerKey, on);
}

void AppSettings::setShowLocalBanner(bool on)
{
    if (assignChanged(m_showLocalBanner, on))
        emit showLocalBannerChanged();
    store(Setting::showLocalBanner, showLocalBannerKey, on);
}

void AppSettings::setMonitorEnabled(bool on)
{
    if (assignChanged(m_monitorEnabled, on))
        emit monitorEnabledChanged();
    store(Setting::monitorEnabled, monitorEnabledKey, on);
}

// The value is not checked against monitorIntervalChoices here; an unlisted one is written as
// given and is replaced by 2 at the next construction.
void AppSettings::setMonitorInterval(qint64 seconds)
{
    if (assignChanged(m_monitorInterval, seconds))
        emit monitorIntervalChanged();
    store(Setting::monitorInterval, monitorIntervalKey, seconds);
}

// The value is not clamped here; controlPersistSeconds applies its bounds only where it is called.
void AppSettings::setControlPersistMinutes(qint64 minutes)
{
    if (assignChanged(m_controlPersistMinutes, minutes))
        emit controlPersistMinutesChanged();
    store(Setting::controlPersistMinutes, controlPersistMinutesKey, minutes);
}
