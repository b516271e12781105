/*
 * Tests the settings window against the model fixture. Each test builds a SettingsWindow over the
 * fixture's model, drives its controls directly, and checks both the model's settings and the
 * values written to the fixture's defaults store, m_defaults. The tests cover the toggles and
 * pickers, opening the sessions folder when no desktop opener works, font size steps with their
 * limits, the interval picker following the status bar toggle, and switching to Russian while the
 * window is open. waitFor and waitUntil poll wherever a result arrives only after the event loop
 * has run.
 */
#include "OVUI/Model/AppModel.h"
#include "OVL10n/L10n.h"
#include "OVUI/SettingsWindow.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"
#include "tests/support/WithoutDesktopOpener.h"
#include "tests/OVUIMain/UiModelFixture.h"
#include "tests/OVUIMain/UiTestSupport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using SettingsWindowTest = UiModelTest;

// Finds the button by its English label, so it works only while the window is in English; it
// returns null if no button matches.
QPushButton* revealButton(SettingsWindow& window)
{
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Show in the file manager"))
            return button;
    }
    return nullptr;
}

TEST_F(SettingsWindowTest, EveryControlChangesTheModelAndIsStored)
{
    ORV_REQUIRE_HARNESS();
    SettingsWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));

    // The theme buttons are identified by their AppearanceMode value.
    window.themeGroup()->button(int(AppearanceMode::dark))->click();
    EXPECT_EQ(model->settings().appearance(), AppearanceMode::dark);

    // One row per check box: a name for the trace, the box, a getter on the model and the key the
    // value is stored under.
    struct Toggle {
        const char* name;
        QCheckBox* box;
        std::function<bool()> read;
        QString key;
    };
    // The "status bar" box drives monitorEnabled, which is stored as "serverMonitorEnabled"; the
    // other keys follow their getters' names less closely than they appear to.
    const Toggle toggles[] = {
        {"highlight", window.highlightOutput(), [&] { return model->settings().highlightOutput(); }, "highlightOutput"},
        {"welcome", window.welcomeCard(), [&] { return model->settings().showLocalBanner(); }, "showLocalBanner"},
        {"multiline", window.multilineReview(), [&] { return model->settings().confirmMultilinePaste(); },
         "confirmMultilinePaste"},
        {"summary", window.sessionSummary(), [&] { return model->settings().showSessionBanner(); },
         "showSessionBanner"},
        {"status bar", window.statusBar(), [&] { return model->settings().monitorEnabled(); }, "serverMonitorEnabled"},
        {"hidpi", window.x11HiDPI(), [&] { return model->settings().x11HiDPI(); }, "x11HiDPI"},
        {"command keys", window.x11CommandShortcuts(), [&] { return model->settings().x11CommandShortcuts(); },
         "x11CommandShortcuts"},
    };
    // Each box starts out matching the model, whatever the fixture's default, and one click must
    // flip both the model and the stored value.
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.name);
        const bool before = t.read();
        EXPECT_EQ(t.box->isChecked(), before);
        t.box->click();
        EXPECT_EQ(t.read(), !before);
        // boolValue returns nullopt when nothing was stored, so this also checks that the click
        // wrote the key.
        EXPECT_EQ(m_defaults->boolValue(t.key), std::optional<bool>(!before));
    }

    // setCurrentIndex does not emit activated, the signal Qt sends for a user's choice, so it is
    // emitted by hand to run the window's handler.
    auto choose = [](QComboBox* combo, int index) {
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    };
    // Row 1 of the typography picker is automatic, stored as the string "automatic".
    choose(window.typographyPicker(), 1);
    EXPECT_EQ(model->settings().pasteTypography(), TypographyFix::automatic);
    EXPECT_EQ(m_defaults->stringValue(QStringLiteral("pasteTypography")), std::optional<QString>("automatic"));
    // Row 4 of the keep-connection picker is 60 minutes, stored as an integer.
    choose(window.keepConnectionPicker(), 4);
    EXPECT_EQ(model->settings().controlPersistMinutes(), 60);
    EXPECT_EQ(m_defaults->integerValue(QStringLiteral("controlPersistMinutes")), std::optional<qint64>(60));
    EXPECT_EQ(window.keepConnectionPicker()->currentText(), QStringLiteral("60 minutes"));

    // A fresh model on the same defaults reads back what the window set.
    window.close();
    // makeModel builds a new model over the same m_defaults, so it reads only what the window
    // stored.
    auto reread = makeModel();
    EXPECT_EQ(reread->settings().appearance(), AppearanceMode::dark);
    EXPECT_EQ(reread->settings().pasteTypography(), TypographyFix::automatic);
    EXPECT_EQ(reread->settings().controlPersistMinutes(), 60);
    // Puts the appearance back to system, so the dark choice above does not carry over into later
    // tests.
    AppearanceModes::apply(AppearanceMode::system);
}

TEST_F(SettingsWindowTest, ShowingTheSessionsFolderWhereNothingOpensItSaysWhatIsMissing)
{
    ORV_REQUIRE_HARNESS();
    const QString folder = QFileInfo(model->paths().sessionsFile()).absolutePath();
    // No xdg-open at all; and one that finds no file manager, which says so only in
    // its exit status (3), after the click has returned.
    const struct {
        bool opener;
        QString says;
    } cases[] = {{false, QStringLiteral("No program to open it was found: xdg-open is missing. Install the "
                                        "xdg-utils package and try again.")},
                 {true, QStringLiteral("The desktop found no program to open it (xdg-open failed).")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opener ? "xdg-open exits 3" : "no xdg-open");
        // Scoped: within it there is no xdg-open, unless installOpener adds one that exits with
        // the given status and writes its arguments to the record file.
        WithoutDesktopOpener system;
        QTemporaryDir records;
        const QString record = records.filePath(QStringLiteral("xdg-open-arguments"));
        if (c.opener)
            system.installOpener(3, record);
        // A new window for each case, created inside the scope of that case's opener.
        SettingsWindow window(*model);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
        QPushButton* reveal = revealButton(window);
        ASSERT_NE(reveal, nullptr);
        reveal->click();
        QMessageBox* notice = nullptr;
        // Polled, because the failing opener reports only through its exit status, after the click
        // has returned.
        EXPECT_TRUE(waitUntil([&] { return (notice = WithoutDesktopOpener::notice(&window)) != nullptr; }))
            << "nothing opened the folder and nothing said so";
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        // The notice is not modal, so it does not block the settings window.
        EXPECT_EQ(notice->windowModality(), Qt::NonModal);
        EXPECT_EQ(notice->text(), QStringLiteral("Can’t open “%1”").arg(folder));
        EXPECT_EQ(notice->informativeText(), c.says);
        if (c.opener) {
            // It was asked for the folder, by its URL.
            QFile asked(record);
            ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
            EXPECT_EQ(asked.readAll(), QUrl::fromLocalFile(folder).toEncoded() + '\n');
        }
        // Deleted so that the next case's search does not find this notice.
        delete notice;
    }
}

TEST_F(SettingsWindowTest, FontSizeStepsClampAndDropTheFraction)
{
    ORV_REQUIRE_HARNESS();
    SettingsWindow window(*model);
    window.show();
    // A size of 13.5 shows as "13 pt": the label drops the fraction.
    model->settings().setFontSize(13.5);
    EXPECT_EQ(window.fontSizeLabel()->text(), QStringLiteral("13 pt"));
    window.fontLarger()->click();
    // Each step adds 1 and keeps the fraction, so 13.5 becomes 14.5.
    EXPECT_DOUBLE_EQ(model->settings().fontSize(), 14.5);
    EXPECT_EQ(window.fontSizeLabel()->text(), QStringLiteral("14 pt"));
    // Thirty more steps from 14.5 would pass 36, but the label stops at "36 pt"; the Larger button
    // stays enabled at the limit.
    for (int i = 0; i < 30; ++i)
        window.fontLarger()->click();
    EXPECT_EQ(window.fontSizeLabel()->text(), QStringLiteral("36 pt"));
    EXPECT_TRUE(window.fontLarger()->isEnabled());
    // Forty steps down stop at 8, and the stored value is exactly 8: at the lower limit the
    // fraction is gone.
    for (int i = 0; i < 40; ++i)
        window.fontSmaller()->click();
    EXPECT_EQ(window.fontSizeLabel()->text(), QStringLiteral("8 pt"));
    EXPECT_EQ(m_defaults->doubleValue(QStringLiteral("terminalFontSize")), std::optional<double>(8));
}

TEST_F(SettingsWindowTest, IntervalPickerFollowsTheStatusBarAndOddValuesMatchNoRow)
{
    ORV_REQUIRE_HARNESS();
    model->settings().setControlPersistMinutes(7);
    SettingsWindow window(*model);
    window.show();
    // 7 minutes matches no row of the picker, so nothing is selected (index -1).
    EXPECT_EQ(window.keepConnectionPicker()->currentIndex(), -1);
    model->settings().setMonitorInterval(5);
    model->settings().setMonitorEnabled(false);
    // With the monitor off the interval picker is disabled but still shows the stored 5 seconds.
    EXPECT_FALSE(window.intervalPicker()->isEnabled());
    EXPECT_EQ(window.intervalPicker()->currentText(), QStringLiteral("5 seconds"));
    // Ticking the status bar box turns the monitor on and enables the picker again.
    window.statusBar()->click();
    EXPECT_TRUE(model->settings().monitorEnabled());
    EXPECT_TRUE(window.intervalPicker()->isEnabled());
    // Not installed: said so, as a problem.
    EXPECT_EQ(window.x11StatusLabel()->text(), QStringLiteral("Missing from the app"));
    // In the fixture X11 support is not installed, and x11Status reports that as not healthy.
    EXPECT_FALSE(SettingsWindow::x11Status(*model).isHealthy);
}

TEST_F(SettingsWindowTest, ChoosingRussianSwitchesTheWindowAtOnce)
{
    ORV_REQUIRE_HARNESS();
    SettingsWindow window(*model);
    window.show();
    const QString english = window.windowTitle();
    // The language rows carry AppLanguage values as item data.
    const int russian = window.languagePicker()->findData(QVariant::fromValue(AppLanguage::russian));
    ASSERT_GE(russian, 0);
    window.languagePicker()->setCurrentIndex(russian);
    Q_EMIT window.languagePicker()->activated(russian);
    // The language switch and the retranslated title may arrive only after the event loop runs,
    // hence the waits.
    EXPECT_TRUE(waitFor([&] { return L10n::shared().language() == AppLanguage::russian; }));
    EXPECT_TRUE(waitFor([&] { return window.windowTitle() != english; }));
    EXPECT_EQ(window.windowTitle(), L("Settings"));
    // The picker's first row uses the Russian plural form for 1, not the English text.
    EXPECT_EQ(window.keepConnectionPicker()->itemText(0), LN(1, "%@ minute", "%@ minutes"));
    EXPECT_NE(window.keepConnectionPicker()->itemText(0), QStringLiteral("1 minute"));
    // Switching back to English restores the original title.
    L10n::shared().setLanguage(AppLanguage::english);
    EXPECT_TRUE(waitFor([&] { return window.windowTitle() == english; }));
}

TEST_F(SettingsWindowTest, InRussianNothingIsLeftInEnglishAndThePasteSectionIsCalledВставка)
{
    ORV_REQUIRE_HARNESS();
    // Russian is set before the window is built, so every text is created in Russian.
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    SettingsWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    // These words may stay in Latin letters; any other text left in English is a failure.
    const QStringList names{"SSH", "X11", "English", "Orvalis"};
    const QStringList english = untranslatedTexts(&window, names);
    QStringList titles;
    for (QGroupBox* group : window.findChildren<QGroupBox*>())
        titles << group->title();
    // The theme choices agree with «Тема» (feminine).
    QStringList choices;
    for (QRadioButton* choice : window.findChildren<QRadioButton*>())
        choices << choice->text();
    // English is restored before any check runs, so the rest of the run is not left in Russian.
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_TRUE(english.isEmpty()) << english.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Вставка"))) << titles.join(u',').toStdString();
    // The Russian words for system, light and dark must take the feminine forms that agree with
    // «Тема».
    for (const char* agreeing : {"Системная", "Светлая", "Тёмная"})
        EXPECT_TRUE(choices.contains(QString::fromUtf8(agreeing))) << choices.join(u',').toStdString();
}

}  // namespace
