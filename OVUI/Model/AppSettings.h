#pragma once

#include "OVUI/Support/AppearanceMode.h"
#include "OVTerminal/Text/PastePolicy.h"
#include "OVPlatform/Core/UserDefaults.h"

#include <QList>
#include <QObject>
#include <QString>

// The user's settings, read from the user defaults once when made and written
// back on every assignment. Reading never fails: a missing entry, one of the
// wrong kind or out of range gives the default. Main thread only.
//
// Observation: each setting has a getter, a setter and a change signal that is
// emitted only when the value changes. Every setter also writes the value and
// then emits stored(), changed or not: that is when the owner runs the
// setting's change action (pushing it into the tabs, rebuilding the launcher).
// setFontSize() alone only stores; the font operations write and announce.
class AppSettings : public QObject {
    Q_OBJECT
public:
    enum class Setting {
        fontSize,
        appearance,
        highlightOutput,
        confirmMultilinePaste,
        pasteTypography,
        x11HiDPI,
        x11CommandShortcuts,
        showSessionBanner,
        showLocalBanner,
        monitorEnabled,
        monitorInterval,
        controlPersistMinutes,
    };

    static inline const QString fontSizeKey = QStringLiteral("terminalFontSize");
    static inline const QString appearanceKey = QStringLiteral("appearance");
    static inline const QString highlightOutputKey = QStringLiteral("highlightOutput");
    static inline const QString confirmMultilinePasteKey = QStringLiteral("confirmMultilinePaste");
    static inline const QString pasteTypographyKey = QStringLiteral("pasteTypography");
    static inline const QString x11HiDPIKey = QStringLiteral("x11HiDPI");
    static inline const QString x11CommandShortcutsKey = QStringLiteral("x11CommandShortcuts");
    static inline const QString showSessionBannerKey = QStringLiteral("showSessionBanner");
    static inline const QString showLocalBannerKey = QStringLiteral("showLocalBanner");
    static inline const QString monitorEnabledKey = QStringLiteral("serverMonitorEnabled");
    static inline const QString monitorIntervalKey = QStringLiteral("serverMonitorInterval");
    static inline const QString controlPersistMinutesKey = QStringLiteral("controlPersistMinutes");

    static constexpr double defaultFontSize = 13;
    static constexpr double minimumFontSize = 8;
    static constexpr double maximumFontSize = 36;
    static constexpr qint64 defaultMonitorInterval = 2;
    static constexpr qint64 defaultControlPersistMinutes = 10;

    // What the settings window offers.
    static const QList<qint64>& controlPersistChoices();   // minutes: 1, 5, 10, 30, 60
    static const QList<qint64>& monitorIntervalChoices();  // seconds: 1, 2, 5, 10

    // The ControlPersist time ssh is given. ssh reads it into an int and refuses
    // the whole command line beyond that, so an absurd stored number of minutes
    // is held to the largest whole minute ssh still accepts instead of breaking
    // every connection.
    static qint64 controlPersistSeconds(qint64 minutes);
    static double clampFontSize(double size);

    // Reads every setting; nothing is written back.
    explicit AppSettings(UserDefaults& defaults, QObject* parent = nullptr);

    // Greater than 0 as read (large values are kept); the font operations clamp.
    double fontSize() const { return m_fontSize; }
    // Stores only; the font operations below write the setting and announce it.
    void setFontSize(double size);
    void adjustFontSize(double delta);
    void resetFontSize();

    AppearanceMode appearance() const { return m_appearance; }
    void setAppearance(AppearanceMode mode);
    bool highlightOutput() const { return m_highlightOutput; }
    void setHighlightOutput(bool on);
    bool confirmMultilinePaste() const { return m_confirmMultilinePaste; }
    void setConfirmMultilinePaste(bool on);
    TypographyFix pasteTypography() const { return m_pasteTypography; }
    void setPasteTypography(TypographyFix fix);
    PasteSettings pasteSettings() const { return {m_confirmMultilinePaste, m_pasteTypography}; }
    bool x11HiDPI() const { return m_x11HiDPI; }
    void setX11HiDPI(bool on);
    bool x11CommandShortcuts() const { return m_x11CommandShortcuts; }
    void setX11CommandShortcuts(bool on);
    bool showSessionBanner() const { return m_showSessionBanner; }
    void setShowSessionBanner(bool on);
    bool showLocalBanner() const { return m_showLocalBanner; }
    void setShowLocalBanner(bool on);
    bool monitorEnabled() const { return m_monitorEnabled; }
    void setMonitorEnabled(bool on);
    // 1, 2, 5 or 10 as read, else 2.
    qint64 monitorInterval() const { return m_monitorInterval; }
    void setMonitorInterval(qint64 seconds);
    // 1 or more as read, else 10.
    qint64 controlPersistMinutes() const { return m_controlPersistMinutes; }
    void setControlPersistMinutes(qint64 minutes);

signals:
    void fontSizeChanged();
    void appearanceChanged();
    void highlightOutputChanged();
    void confirmMultilinePasteChanged();
    void pasteTypographyChanged();
    void x11HiDPIChanged();
    void x11CommandShortcutsChanged();
    void showSessionBannerChanged();
    void showLocalBannerChanged();
    void monitorEnabledChanged();
    void monitorIntervalChanged();
    void controlPersistMinutesChanged();
    // After every write of a setting, changed or not.
    void stored(AppSettings::Setting setting);

private:
    // Writes the value under the key and announces the setting.
    void store(Setting setting, const QString& key, const QJsonValue& value);

    UserDefaults& m_defaults;
    double m_fontSize = defaultFontSize;
    AppearanceMode m_appearance = AppearanceMode::system;
    bool m_highlightOutput = true;
    bool m_confirmMultilinePaste = true;
    TypographyFix m_pasteTypography = TypographyFix::ask;
    bool m_x11HiDPI = true;
    bool m_x11CommandShortcuts = true;
    bool m_showSessionBanner = true;
    bool m_showLocalBanner = true;
    bool m_monitorEnabled = true;
    qint64 m_monitorInterval = defaultMonitorInterval;
    qint64 m_controlPersistMinutes = defaultControlPersistMinutes;
};
