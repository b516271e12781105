// A theme chosen in the settings reaches every window opened afterwards, driven as
// a user does it: the real main window, the settings, a switch, then the session
// editor.

#include "OVUI/Editor/SessionEditorDialog.h"
#include "OVUI/SettingsWindow.h"
#include "OVUI/Support/AppearanceMode.h"
#include "tests/support/AppShellFixture.h"
#include "tests/support/TestHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ThemeSwitchTest : public AppShellTest {
protected:
    void TearDown() override
    {
        AppShellTest::TearDown();
        AppearanceModes::apply(AppearanceMode::light);
    }

    // The shown top-level window of that type and name, once there is one.
    template <typename T>
    T* shownWindow(const QString& name, int timeout = 30000)
    {
        T* found = nullptr;
        waitUntil(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* window = qobject_cast<T*>(widget);
                        window && window->objectName() == name && window->isVisible())
                        found = window;
                return found != nullptr;
            },
            timeout);
        return found;
    }

    // Opens the settings from the menu, presses the theme's button and closes them.
    void chooseInSettings(AppearanceMode mode)
    {
        action(MenuCommands::Command::settings)->trigger();
        auto* settings = shownWindow<SettingsWindow>(QStringLiteral("settings-window"));
        ASSERT_TRUE(settings);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, 30000));
        QAbstractButton* button = settings->themeGroup()->button(int(mode));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        ASSERT_EQ(model().settings().appearance(), mode);
        settings->close();
        ASSERT_TRUE(waitUntil([&] { return !shownWindow<SettingsWindow>(QStringLiteral("settings-window"), 0); }));
    }

    // Presses Ctrl+Shift+N over the main window and checks the session editor it
    // opens against the application's palette, in its colours and on screen.
    void expectEditorInTheme(bool dark)
    {
        const QColor window = QApplication::palette().color(QPalette::Window);
        const QColor base = QApplication::palette().color(QPalette::Base);
        ASSERT_EQ(window.lightness() < 128, dark) << "the application's palette";

        QApplication::setActiveWindow(app->mainWindow());
        press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        auto* editor = shownWindow<SessionEditorDialog>(QStringLiteral("session-editor"));
        ASSERT_TRUE(editor) << "Ctrl+Shift+N opens the session editor";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor, 30000));
        QApplication::processEvents();

        EXPECT_EQ(editor->palette().color(QPalette::Window), window);
        EXPECT_EQ(editor->palette().color(QPalette::Base), base);
        EXPECT_EQ(editor->hostField()->palette().color(QPalette::Base), base);
        auto* cancel = editor->findChild<QPushButton*>(QStringLiteral("editor-cancel"));
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->palette().color(QPalette::Button), QApplication::palette().color(QPalette::Button));
        // What is drawn: the sheet's margin and the inside of the host field.
        const QImage sheet = editor->grab().toImage();
        EXPECT_EQ(sheet.pixelColor(3, 3), window) << "the sheet's background";
        const QImage field = editor->hostField()->grab().toImage();
        EXPECT_EQ(field.pixelColor(field.width() / 2, field.height() / 2), base) << "the host field";

        editor->reject();
        ASSERT_TRUE(waitUntil([&] { return !model().editorRequest(); }));
    }
};

TEST_F(ThemeSwitchTest, TheSessionEditorThatCtrlShiftNOpensWithFocusShowsTheThemeJustChosen)
{
    // The theme starts as the desktop's, as it does for a new user.
    model().settings().setAppearance(AppearanceMode::system);
    useFullMainWindow();
    ASSERT_EQ(model().settings().appearance(), AppearanceMode::system);
    showAndActivate();

    const struct {
        AppearanceMode mode;
        bool dark;
    } switches[] = {{AppearanceMode::dark, true}, {AppearanceMode::light, false}, {AppearanceMode::dark, true}};
    for (const auto& step : switches) {
        SCOPED_TRACE(AppearanceModes::rawValue(step.mode).toStdString());
        chooseInSettings(step.mode);
        expectEditorInTheme(step.dark);
    }
}

// A desktop that changes its theme while the application runs: the platform
// theme may hand out palettes of its own for some widget classes (fields,
// buttons, labels) and then tells every window. What the user chose still
// holds for every window opened afterwards.
TEST_F(ThemeSwitchTest, TheSessionEditorThatCtrlShiftNOpensWithFocusKeepsTheChosenThemeThroughADesktopThemeChange)
{
    model().settings().setAppearance(AppearanceMode::system);
    useFullMainWindow();
    showAndActivate();
    chooseInSettings(AppearanceMode::dark);

    const QPalette desktops = QApplication::style()->standardPalette();
    for (const char* className : {"QLineEdit", "QAbstractButton", "QLabel"})
        QApplication::setPalette(desktops, className);
    QEvent themeChange(QEvent::ThemeChange);
    ASSERT_TRUE(app->mainWindow()->windowHandle());
    QApplication::sendEvent(app->mainWindow()->windowHandle(), &themeChange);
    QApplication::processEvents();

    expectEditorInTheme(true);
}

class ThemeAtStartTest : public ThemeSwitchTest {
protected:
    void SetUp() override
    {
        // Stored before the application starts, as a later run finds it.
        m_defaults->setValue(QStringLiteral("appearance"), QStringLiteral("dark"));
        ThemeSwitchTest::SetUp();
    }
};

TEST_F(ThemeAtStartTest, TheSessionEditorThatCtrlShiftNOpensWithFocusShowsTheStoredDarkTheme)
{
    ASSERT_EQ(model().settings().appearance(), AppearanceMode::dark);
    useFullMainWindow();
    showAndActivate();
    expectEditorInTheme(true);
}

}  // namespace
