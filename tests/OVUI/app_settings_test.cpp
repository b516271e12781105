/*
 * Tests AppSettings as AppModel builds it from the fixture's m_defaults store, which every
 * makeModel() call reads afresh. The tests cover documented defaults, stored values of the wrong
 * type or range falling back to defaults, and setters that always write and act but signal only
 * real changes. They also check settings rebuilding the SSH launcher and reaching the X11 service,
 * font-size clamping, sidebar mode following search but not tab selection, and request slots that
 * only the matching id clears.
 */
#include "tests/OVUI/AppModelFixture.h"
#include "OVUI/Model/AppSettings.h"
#include "OVX11/Service/X11Service.h"

#include <QJsonValue>
#include <QSignalSpy>

#include <limits>

namespace {

TEST_F(AppModelTest, FreshDefaultsGiveTheDocumentedSettingsAndLauncher)
{
    AppModel& model = makeModel();
    EXPECT_EQ(model.settings().fontSize(), 13);
    EXPECT_EQ(model.settings().appearance(), AppearanceMode::system);
    EXPECT_TRUE(model.settings().highlightOutput());
    EXPECT_TRUE(model.settings().confirmMultilinePaste());
    EXPECT_EQ(model.settings().pasteTypography(), TypographyFix::ask);
    EXPECT_TRUE(model.settings().x11HiDPI());
    EXPECT_TRUE(model.settings().x11CommandShortcuts());
    EXPECT_TRUE(model.settings().showSessionBanner());
    EXPECT_TRUE(model.settings().showLocalBanner());
    EXPECT_TRUE(model.settings().monitorEnabled());
    EXPECT_EQ(model.settings().monitorInterval(), 2);
    EXPECT_EQ(model.settings().controlPersistMinutes(), 10);
    EXPECT_EQ(AppSettings::controlPersistChoices(), (QList<qint64>{1, 5, 10, 30, 60}));
    EXPECT_EQ(AppSettings::monitorIntervalChoices(), (QList<qint64>{1, 2, 5, 10}));

    // Reading settings writes nothing back.
    EXPECT_FALSE(m_defaults->contains(AppSettings::fontSizeKey));
    EXPECT_FALSE(m_defaults->contains(AppSettings::highlightOutputKey));

    const SSHLauncher& launcher = model.launcher();
    EXPECT_EQ(launcher.builder.sshPath, QStringLiteral("/usr/bin/ssh"));
    EXPECT_EQ(launcher.builder.controlDirectory, runtimeDirectory());
    // 600 seconds is the default 10 minutes times 60.
    EXPECT_EQ(launcher.builder.controlPersistSeconds, 600);
    EXPECT_EQ(launcher.builder.xauthPath, runtimeDirectory() + QStringLiteral("/orv-xauth"));
    ASSERT_TRUE(launcher.broker);
    EXPECT_EQ(launcher.askpassHelperPath, QStringLiteral("/opt/orvalis/orv-askpass"));
    EXPECT_TRUE(launcher.x11);
    ASSERT_TRUE(launcher.banner);
    EXPECT_EQ(launcher.banner->appVersion, AppModel::appVersion());
    EXPECT_TRUE(launcher.banner->monitoring);
    EXPECT_FALSE(model.x11().isAvailable());
}

// One raw value stored under a key, and the value the model should then hold, both in JSON form so
// they compare directly.
struct StoredCase {
    const char* key;
    QJsonValue stored;
    QJsonValue expected;  // what the model holds, in the form it is stored
};

// Reads the setting behind a key. Enums go through rawValue to the string they are stored as. An
// unknown key records a failure and returns an undefined value.
QJsonValue modelValue(const AppModel& model, const QString& key)
{
    if (key == AppSettings::fontSizeKey)
        return model.settings().fontSize();
    if (key == AppSettings::appearanceKey)
        return AppearanceModes::rawValue(model.settings().appearance());
    if (key == AppSettings::pasteTypographyKey)
        return TypographyFixes::rawValue(model.settings().pasteTypography());
    if (key == AppSettings::monitorIntervalKey)
        return model.settings().monitorInterval();
    if (key == AppSettings::controlPersistMinutesKey)
        return model.settings().controlPersistMinutes();
    if (key == AppSettings::highlightOutputKey)
        return model.settings().highlightOutput();
    if (key == AppSettings::x11CommandShortcutsKey)
        return model.settings().x11CommandShortcuts();
    if (key == AppSettings::monitorEnabledKey)
        return model.settings().monitorEnabled();
    ADD_FAILURE() << "no reader for " << key.toStdString();
    return {};
}

TEST_F(AppModelTest, StoredValuesOfTheWrongKindOrRangeFallBackToDefaults)
{
    // For example, font sizes 0, -4 and the string "14" fall back to 13. "Dark" is rejected
    // because raw values are case-sensitive. The monitor interval keeps only the offered choices
    // 1, 2, 5 and 10, so 3 and 11 become 2, while the persist time keeps any positive number.
    // highlightOutput takes a bool or a number (0 is false, 2 is true) but not a string.
    const StoredCase cases[] = {
        {"terminalFontSize", 0, 13.0},
        {"terminalFontSize", -4, 13.0},
        {"terminalFontSize", QStringLiteral("14"), 13.0},
        {"terminalFontSize", 50, 50.0},  // kept; the font operations clamp later
        {"terminalFontSize", 15.5, 15.5},
        {"appearance", QStringLiteral("Dark"), QStringLiteral("system")},
        {"appearance", QStringLiteral("dark"), QStringLiteral("dark")},
        {"pasteTypography", QStringLiteral(""), QStringLiteral("ask")},
        {"pasteTypography", QStringLiteral("automatic"), QStringLiteral("automatic")},
        {"serverMonitorInterval", 2, 2},
        {"serverMonitorInterval", 3, 2},
        {"serverMonitorInterval", 10, 10},
        {"serverMonitorInterval", 11, 2},
        {"serverMonitorInterval", -5, 2},
        {"serverMonitorInterval", 0, 2},
        {"serverMonitorInterval", QStringLiteral("5"), 2},
        {"controlPersistMinutes", 0, 10},
        {"controlPersistMinutes", -1, 10},
        {"controlPersistMinutes", 7, 7},  // not offered, but kept
        {"highlightOutput", QStringLiteral("no"), true},
        {"highlightOutput", false, false},
        {"highlightOutput", 0, false},
        {"highlightOutput", 2, true},
        {"x11CommandShortcuts", false, false},
        {"serverMonitorEnabled", QJsonValue::Null, true},
    };
    for (const StoredCase& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        // Labels each failure with the key and the stored value.
        SCOPED_TRACE(key.toStdString() + " = " + QJsonValue(c.stored).toVariant().toString().toStdString());
        m_defaults->setValue(key, c.stored);
        AppModel& model = makeModel();
        EXPECT_EQ(modelValue(model, key), c.expected);
        // The key is removed so the next case starts from the defaults.
        m_defaults->remove(key);
    }
}

TEST_F(AppModelTest, HugeControlPersistIsKeptButHandedToSshWithinWhatItAccepts)
{
    // JSON numbers hold integers exactly up to 2^53.
    for (const qint64 minutes : {qint64(40'000'000), qint64(1) << 53}) {
        m_defaults->setValue(AppSettings::controlPersistMinutesKey, minutes);
        AppModel& model = makeModel();
        EXPECT_EQ(model.settings().controlPersistMinutes(), minutes);
        const qint64 seconds = model.launcher().builder.controlPersistSeconds;
        EXPECT_GT(seconds, 0);
        EXPECT_LE(seconds, std::numeric_limits<int>::max());
        EXPECT_EQ(seconds % 60, 0);
    }
    AppModel& model = makeModel();
    model.settings().setControlPersistMinutes(30);
    // 30 minutes times 60 gives 1800 seconds.
    EXPECT_EQ(model.launcher().builder.controlPersistSeconds, 1800);
}

TEST_F(AppModelTest, AssigningTheSameValueStaysQuietButStillWritesAndActs)
{
    AppModel& model = makeModel();
    QSignalSpy highlightSpy(&model.settings(), &AppSettings::highlightOutputChanged);

    // With the key removed, the stored state differs from the model's true; setting true again
    // raises no signal yet writes the key.
    m_defaults->remove(AppSettings::highlightOutputKey);
    model.settings().setHighlightOutput(true);
    EXPECT_EQ(highlightSpy.count(), 0);
    EXPECT_EQ(m_defaults->boolValue(AppSettings::highlightOutputKey), true);

    model.settings().setHighlightOutput(false);
    EXPECT_EQ(highlightSpy.count(), 1);
    EXPECT_EQ(m_defaults->boolValue(AppSettings::highlightOutputKey), false);

    // The X11 switches reach the service even when they do not change.
    model.x11().setPrefersHiDPI(false);
    model.settings().setX11HiDPI(true);
    EXPECT_TRUE(model.x11().prefersHiDPI());
    model.settings().setX11CommandShortcuts(false);
    EXPECT_FALSE(model.x11().translatesCommandShortcuts());
    EXPECT_EQ(m_defaults->boolValue(AppSettings::x11CommandShortcutsKey), false);

    model.settings().setAppearance(AppearanceMode::dark);
    model.settings().setPasteTypography(TypographyFix::off);
    model.settings().setMonitorInterval(5);
    EXPECT_EQ(m_defaults->stringValue(AppSettings::appearanceKey), QStringLiteral("dark"));
    EXPECT_EQ(m_defaults->stringValue(AppSettings::pasteTypographyKey), QStringLiteral("off"));
    EXPECT_EQ(m_defaults->integerValue(AppSettings::monitorIntervalKey), 5);

    // Written settings come back on the next start.
    AppModel& again = makeModel();
    EXPECT_FALSE(again.settings().highlightOutput());
    EXPECT_EQ(again.settings().appearance(), AppearanceMode::dark);
    EXPECT_EQ(again.settings().pasteTypography(), TypographyFix::off);
    EXPECT_EQ(again.settings().monitorInterval(), 5);
    EXPECT_FALSE(again.x11().translatesCommandShortcuts());
}

TEST_F(AppModelTest, BannerAndMonitoringSettingsRebuildTheLauncherForLaterTabs)
{
    AppModel& model = makeModel();
    // Turning monitoring off keeps the banner but marks it unmonitored; turning the session banner
    // off removes it.
    model.settings().setMonitorEnabled(false);
    ASSERT_TRUE(model.launcher().banner);
    EXPECT_FALSE(model.launcher().banner->monitoring);
    model.settings().setShowSessionBanner(false);
    EXPECT_FALSE(model.launcher().banner);
    EXPECT_EQ(m_defaults->boolValue(AppSettings::monitorEnabledKey), false);
    EXPECT_EQ(m_defaults->boolValue(AppSettings::showSessionBannerKey), false);
    // A rebuild keeps the askpass part.
    EXPECT_TRUE(model.launcher().broker);
    EXPECT_TRUE(model.launcher().askpassHelperPath);
}

TEST_F(AppModelTest, FontSizeStepsClampAndAlwaysWriteTheSetting)
{
    // A stored 50 is kept. One step up clamps to 36, 100 steps down clamp to 8, and each step
    // writes the result.
    m_defaults->setValue(AppSettings::fontSizeKey, 50);
    AppModel& model = makeModel();
    EXPECT_EQ(model.settings().fontSize(), 50);
    model.settings().adjustFontSize(1);
    EXPECT_EQ(model.settings().fontSize(), 36);
    EXPECT_EQ(m_defaults->doubleValue(AppSettings::fontSizeKey), 36);

    model.settings().adjustFontSize(-100);
    EXPECT_EQ(model.settings().fontSize(), 8);
    QSignalSpy spy(&model.settings(), &AppSettings::fontSizeChanged);
    m_defaults->remove(AppSettings::fontSizeKey);
    // Already at 8, this step changes nothing and raises no signal, yet it writes the removed key
    // back as 8.
    model.settings().adjustFontSize(-1);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(m_defaults->doubleValue(AppSettings::fontSizeKey), 8);

    model.settings().resetFontSize();
    EXPECT_EQ(model.settings().fontSize(), 13);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(AppModelTest, SidebarFollowsSearchButNotTabSelection)
{
    AppModel& model = makeModel();
    sidebarState.setMode(SidebarMode::files);
    sidebarState.setSearchText(QString());
    EXPECT_EQ(sidebarState.mode(), SidebarMode::files);
    // Any non-empty search, even a single space, switches to the session list; an empty one does
    // not switch back.
    sidebarState.setSearchText(QStringLiteral(" "));
    EXPECT_EQ(sidebarState.mode(), SidebarMode::sessions);

    // Clearing the search does not switch back.
    sidebarState.setMode(SidebarMode::files);
    sidebarState.setSearchText(QString());
    EXPECT_EQ(sidebarState.mode(), SidebarMode::files);

    // Selecting tabs keeps the page the user chose: the files page shows the
    // place-holder for a tab without a browser, and the session list is never
    // hidden by a selection either.
    const QUuid tab = QUuid::createUuid();
    QSignalSpy spy(&model.workspace(), &TabWorkspace::selectedTabIDChanged);
    // The signal fires only when the id changes, and no selection moves the sidebar.
    model.workspace().setSelectedTabID(tab);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(sidebarState.mode(), SidebarMode::files);
    model.workspace().setSelectedTabID(tab);
    EXPECT_EQ(spy.count(), 1) << "the same id again changes nothing";
    model.workspace().setSelectedTabID(std::nullopt);
    EXPECT_EQ(sidebarState.mode(), SidebarMode::files);
    EXPECT_EQ(model.workspace().selectedFileBrowser(), nullptr);
    sidebarState.setMode(SidebarMode::sessions);
    model.workspace().setSelectedTabID(tab);
    EXPECT_EQ(sidebarState.mode(), SidebarMode::sessions);
}

TEST_F(AppModelTest, RequestSlotsAnnounceEveryAssignmentAndClearOnlyTheShownRequest)
{
    AppModel& model = makeModel();
    QSignalSpy spy(&model, &AppModel::errorMessageChanged);
    const ErrorMessage first(QStringLiteral("A"), QStringLiteral("a"));
    // Every assignment signals, even when the same message is set twice.
    model.setErrorMessage(first);
    model.setErrorMessage(first);
    EXPECT_EQ(spy.count(), 2);

    // The alert for `first` closes after a newer message replaced it.
    const ErrorMessage second(QStringLiteral("B"), QStringLiteral("b"));
    model.setErrorMessage(second);
    // The shown message is the second one, so clearing by the first id does nothing.
    model.clearErrorMessage(first.id);
    ASSERT_TRUE(model.errorMessage());
    EXPECT_EQ(model.errorMessage()->id, second.id);
    model.clearErrorMessage(second.id);
    EXPECT_FALSE(model.errorMessage());

    const Session session = makeSession(QStringLiteral("x"));
    model.newSession(std::nullopt);
    const QUuid shownEditor = model.editorRequest()->id;
    // The second request replaces the first, so clearing with the first one's id leaves the newer
    // request shown.
    model.newSession(std::nullopt);
    model.clearEditorRequest(shownEditor);
    EXPECT_TRUE(model.editorRequest());

    model.requestNewFolder(std::nullopt);
    const QUuid shownPrompt = model.folderNameRequest()->id;
    // An id that matches nothing leaves the prompt shown.
    model.clearFolderNameRequest(QUuid::createUuid());
    EXPECT_TRUE(model.folderNameRequest());
    model.clearFolderNameRequest(shownPrompt);
    EXPECT_FALSE(model.folderNameRequest());

    model.setX11MissingRequest(session);
    model.clearX11MissingRequest(QUuid::createUuid());
    EXPECT_TRUE(model.x11MissingRequest());
    // This request is cleared by the session's id.
    model.clearX11MissingRequest(session.id);
    EXPECT_FALSE(model.x11MissingRequest());
}

}  // namespace
