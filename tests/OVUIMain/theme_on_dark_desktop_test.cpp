// A theme chosen in the settings is the application's own on a desktop whose theme
// is dark: under the GTK platform theme with Adwaita-dark, Light keeps the main
// window, the sidebar, the terminal, the settings and the session editor light,
// whether it was chosen now or in a run before, and when the desktop switches its
// theme through XSETTINGS while the application runs. System follows the desktop,
// switches included. Checked in a session of its own on a screen of its own, as
// the platform theme is chosen when the application starts.

#include "OVTerminal/OVTerminalView.h"
#include "OVUI/Editor/SessionEditorDialog.h"
#include "OVUI/MainWindow.h"
#include "OVUI/SettingsWindow.h"
#include "OVUI/Sidebar/SidebarView.h"
#include "OVUI/Support/AppearanceMode.h"
#include "tests/support/AppShellFixture.h"
#include "tests/support/TestHarness.h"
#include "tests/support/XvfbScreen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

bool onDarkDesktop()
{
    return !qEnvironmentVariableIsEmpty("ORV_TEST_DARK_DESKTOP");
}

// The palette the desktop's theme gives now (the style asks the platform theme).
bool desktopIsDark()
{
    return QApplication::style()->standardPalette().color(QPalette::Window).lightness() < 128;
}

// How light a widget looks: the mean lightness of a grid of its drawn pixels, most
// of which are its background.
int meanLightness(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    long sum = 0;
    int count = 0;
    for (int y = 2; y < image.height(); y += 7)
        for (int x = 2; x < image.width(); x += 7) {
            sum += image.pixelColor(x, y).lightness();
            ++count;
        }
    return count ? int(sum / count) : 0;
}

// The desktop's settings daemon, as a desktop without GNOME runs one: it tells the
// display's programs the GTK theme over XSETTINGS, and a new theme when told to
// read its file again.
class DesktopSettings {
public:
    explicit DesktopSettings(const QString& theme)
    {
        write(theme);
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        m_daemon.start(QStringLiteral("xsettingsd"), {QStringLiteral("-c"), m_file});
    }
    ~DesktopSettings()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(10000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    DesktopSettings(const DesktopSettings&) = delete;
    DesktopSettings& operator=(const DesktopSettings&) = delete;

    bool isRunning() { return m_daemon.waitForStarted(10000); }
    // What it printed, for a test that gives up on it.
    std::string output()
    {
        return (m_daemon.errorString() + u'\n' + QString::fromLocal8Bit(m_daemon.readAll())).toStdString();
    }
    void switchTo(const QString& theme)
    {
        write(theme);
        ::kill(pid_t(m_daemon.processId()), SIGHUP);
    }

private:
    void write(const QString& theme)
    {
        QFile file(m_file);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write("Net/ThemeName \"" + theme.toUtf8() + "\"\n");
    }

    QTemporaryDir m_dir;
    QString m_file = m_dir.filePath(QStringLiteral("xsettingsd.conf"));
    QProcess m_daemon;
};

// Counts the theme changes a window is told of.
class ThemeChangeCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ThemeChange)
            ++count;
        return false;
    }
};

class LightOnADarkDesktopTest : public AppShellTest {
protected:
    void SetUp() override
    {
        // Chosen in a run before.
        m_defaults->setValue(QStringLiteral("appearance"), QStringLiteral("light"));
        AppShellTest::SetUp();
        ASSERT_TRUE(desktopIsDark()) << "the GTK platform theme did not give the desktop's dark palette";
    }

    void startWithATerminal()
    {
        useFullMainWindow();
        showAndActivate();
        openRunningLocalTabs(1);
        ASSERT_TRUE(main()->findChild<OVTerminalView*>());
        ASSERT_TRUE(main()->findChild<SidebarView*>());
        app->mainWindow()->windowHandle()->installEventFilter(&m_themeChanges);
    }

    MainWindow* main() const { return qobject_cast<MainWindow*>(app->mainWindow()); }

    // The shown top-level window of that type, once there is one.
    template <typename T>
    T* shownWindow()
    {
        T* found = nullptr;
        waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<T*>(widget); window && window->isVisible())
                    found = window;
            return found != nullptr;
        });
        return found;
    }

    // Opens the settings from the menu and, with a mode, presses its theme button;
    // expects the button of the theme in force checked and the window in its
    // colours, then closes it.
    void checkSettings(bool dark, std::optional<AppearanceMode> choose = std::nullopt)
    {
        action(MenuCommands::Command::settings)->trigger();
        SettingsWindow* settings = shownWindow<SettingsWindow>();
        ASSERT_TRUE(settings);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, 30000));
        if (choose) {
            QAbstractButton* button = settings->themeGroup()->button(int(*choose));
            ASSERT_TRUE(button);
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
            ASSERT_EQ(model().settings().appearance(), *choose);
        }
        const AppearanceMode mode = model().settings().appearance();
        EXPECT_TRUE(settings->themeGroup()->button(int(mode))->isChecked());
        QApplication::processEvents();
        const int lightness = meanLightness(settings);
        EXPECT_EQ(lightness < 128, dark) << "the settings window, mean lightness " << lightness;
        settings->close();
        ASSERT_TRUE(waitUntil([&] { return !settings->isVisible(); }));
    }

    // The main window, its sidebar and terminal, the settings and the session
    // editor that Ctrl+Shift+N opens, as drawn.
    void expectLook(bool dark)
    {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::processEvents();
        EXPECT_EQ(QApplication::palette().color(QPalette::Window).lightness() < 128, dark);
        const struct {
            const char* what;
            QWidget* widget;
        } parts[] = {{"the main window", main()},
                     {"the sidebar", main()->findChild<SidebarView*>()},
                     {"the terminal", main()->findChild<OVTerminalView*>()}};
        for (const auto& part : parts) {
            const int lightness = meanLightness(part.widget);
            EXPECT_EQ(lightness < 128, dark) << part.what << ", mean lightness " << lightness;
        }
        checkSettings(dark);

        QApplication::setActiveWindow(app->mainWindow());
        press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        auto* editor = shownWindow<SessionEditorDialog>();
        ASSERT_TRUE(editor) << "Ctrl+Shift+N opens the session editor";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor, 30000));
        QApplication::processEvents();
        const int lightness = meanLightness(editor);
        EXPECT_EQ(lightness < 128, dark) << "the session editor, mean lightness " << lightness;
        editor->reject();
        ASSERT_TRUE(waitUntil([&] { return !model().editorRequest(); }));
    }

    // Waits until the desktop's theme is the one asked for, the main window was
    // told of a change, and what that change set off has run.
    void waitForDesktop(bool dark, int changesBefore)
    {
        ASSERT_TRUE(waitUntil([&] { return desktopIsDark() == dark && m_themeChanges.count > changesBefore; }, 30000))
            << "the desktop's theme did not change";
        // Work queued on the change runs before this.
        bool flushed = false;
        QTimer::singleShot(0, qApp, [&] { flushed = true; });
        ASSERT_TRUE(waitUntil([&] { return flushed; }));
        QApplication::processEvents();
    }

    ThemeChangeCounter m_themeChanges;
};

// The two cases below exist only in the session ThemeOnADarkDesktop starts (they are
// registered there alone, so a run of every test never lists them to skip them).
class LightChosenInARunBeforeOrNowIsLightEverywhere : public LightOnADarkDesktopTest {
    void TestBody() override;
};
class LightChosenStaysLightWhenTheDesktopSwitchesItsThemeAndSystemFollows : public LightOnADarkDesktopTest {
    void TestBody() override;
};

template <class Case>
void registerOnADarkDesktop(const char* name)
{
    ::testing::RegisterTest("LightOnADarkDesktopTest", name, nullptr, nullptr, __FILE__, __LINE__,
                            []() -> LightOnADarkDesktopTest* { return new Case; });
}

const bool registeredOnADarkDesktop = [] {
    if (!onDarkDesktop())
        return false;
    registerOnADarkDesktop<LightChosenInARunBeforeOrNowIsLightEverywhere>(
        "LightChosenInARunBeforeOrNowIsLightEverywhere");
    registerOnADarkDesktop<LightChosenStaysLightWhenTheDesktopSwitchesItsThemeAndSystemFollows>(
        "LightChosenStaysLightWhenTheDesktopSwitchesItsThemeAndSystemFollows");
    return true;
}();

void LightChosenInARunBeforeOrNowIsLightEverywhere::TestBody()
{
    startWithATerminal();
    ASSERT_EQ(model().settings().appearance(), AppearanceMode::light);
    expectLook(false);

    checkSettings(true, AppearanceMode::system);
    expectLook(true);
    checkSettings(false, AppearanceMode::light);
    expectLook(false);
}

void LightChosenStaysLightWhenTheDesktopSwitchesItsThemeAndSystemFollows::TestBody()
{
    startWithATerminal();
    // The desktop starts light, then switches to its dark theme.
    int changes = m_themeChanges.count;
    DesktopSettings desktop(QStringLiteral("Adwaita"));
    ASSERT_TRUE(desktop.isRunning()) << "xsettingsd did not start: " << desktop.output();
    waitForDesktop(false, changes);
    expectLook(false);
    changes = m_themeChanges.count;
    desktop.switchTo(QStringLiteral("Adwaita-dark"));
    waitForDesktop(true, changes);
    expectLook(false);

    // System follows it both ways.
    checkSettings(true, AppearanceMode::system);
    changes = m_themeChanges.count;
    desktop.switchTo(QStringLiteral("Adwaita"));
    waitForDesktop(false, changes);
    expectLook(false);
    changes = m_themeChanges.count;
    desktop.switchTo(QStringLiteral("Adwaita-dark"));
    waitForDesktop(true, changes);
    expectLook(true);

    // Dark holds through a switch to the light theme.
    checkSettings(true, AppearanceMode::dark);
    changes = m_themeChanges.count;
    desktop.switchTo(QStringLiteral("Adwaita"));
    waitForDesktop(false, changes);
    expectLook(true);
}

// The tests above in a session of their own on a screen of their own, with the GTK
// platform theme and Adwaita-dark in the settings of a private home, as a user's
// desktop sets it.
TEST(ThemeOnADarkDesktop, UnderTheGtkPlatformThemeWithAdwaitaDark)
{
    ORV_REQUIRE_HARNESS();
    XvfbScreen screen(1280, 1000);
    ASSERT_FALSE(screen.display().isEmpty()) << screen.failure();
    QTemporaryDir home;
    QProcessEnvironment env = screen.gtkDesktop(home, "gtk-theme-name=Adwaita-dark");
    ASSERT_FALSE(env.isEmpty()) << "cannot write the desktop's GTK settings";
    env.insert(QStringLiteral("ORV_TEST_DARK_DESKTOP"), QStringLiteral("1"));
    const XvfbScreen::Run run = screen.runTests(env, QStringLiteral("LightOnADarkDesktopTest.*"), 150000);
    ASSERT_TRUE(run.finished) << "the session did not end";
    EXPECT_TRUE(run.normalExit);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << run.output.toStdString();
}

}  // namespace
