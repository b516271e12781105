// Every button of the editor's questions shows its whole text, in English and in
// Russian, whose words are longer, also on a desktop set to large text, and as a
// user meets them: in the application's own style, on screens of the widths
// people have, under a window manager that gives the sheet its real size.

#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/DesktopTools.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/OpenboxSession.h"
#include "tests/support/TestHarness.h"
#include "tests/support/XvfbScreen.h"

#include "OVL10n/L10n.h"
#include "OVUI/Support/AppearanceMode.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStringEncoder>
#include <QStyle>
#include <QStyleOptionButton>

#include <functional>
#include <string>
#include <tuple>
#include <utility>

namespace {

// The size the X server gives the sheet's window: what the window manager made of
// it, whatever size the widget asked for.
QSize shownSize(QWidget* window)
{
    const QString info = DesktopTools::run(DesktopTools::environment(), QStringLiteral("xwininfo"),
                                           {QStringLiteral("-id"), QString::number(window->winId())});
    const auto read = [&info](const char* name) {
        return QRegularExpression(QStringLiteral("%1: +(\\d+)").arg(QLatin1String(name)))
            .match(info)
            .captured(1)
            .toInt();
    };
    return {read("Width"), read("Height")};
}

// Each button of the sheet is at least as wide as its text (and the room the
// style gives a button's text), and lies inside the sheet as the widget has it
// and as the window manager shows it.
::testing::AssertionResult buttonsShowTheirWholeText(QMessageBox* box)
{
    const QSize shown = shownSize(box);
    const QRect sheet = box->rect() & QRect(QPoint(0, 0), shown);
    for (QAbstractButton* button : box->buttons()) {
        const int text = QFontMetrics(button->font()).horizontalAdvance(button->text());
        // The room a button of this style keeps around its text.
        QStyleOptionButton option;
        option.initFrom(button);
        const int margins = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
        const QRect place(button->mapTo(box, QPoint(0, 0)), button->size());
        if (button->width() < text + margins || button->width() < button->sizeHint().width() || !sheet.contains(place))
            return ::testing::AssertionFailure()
                   << "“" << button->text().toStdString() << "” is " << button->width() << " px wide at " << place.x()
                   << " in a sheet " << box->width() << " px wide, shown " << shown.width() << " px wide on a screen "
                   << box->screen()->geometry().width() << " px wide; its text takes " << text << " px, the button "
                   << button->sizeHint().width() << " px";
    }
    return ::testing::AssertionSuccess();
}

class RemoteEditorQuestionsTest : public RemoteEditorTest {
protected:
    void SetUp() override
    {
        RemoteEditorTest::SetUp();
        m_font = QApplication::font();
        // The application's style, whose buttons keep more room around their texts.
        AppearanceModes::apply(AppearanceMode::system);
    }

    void TearDown() override
    {
        L10n::shared().overrideForThisRun(AppLanguage::english);
        QApplication::setFont(m_font);
        RemoteEditorTest::TearDown();
    }

    // Opens a question on a freshly opened file in each language, in the
    // desktop's font and in a large one (a desktop set to large text), checks its
    // buttons, then switches the language under it (its texts follow) and checks
    // them again. A short name gives a short title, which leaves the buttons
    // alone to decide the sheet's width; a long one a title wider than the buttons.
    void checkQuestion(const char* what, const QByteArray& content,
                       const std::function<void(RemoteEditorWindowController*)>& ask)
    {
        struct Case {
            AppLanguage language;
            int points;
            const char* name;
        };
        for (const auto& [language, points, name] : {Case{AppLanguage::russian, 0, "F"},
                                                     {AppLanguage::english, 0, "F"},
                                                     {AppLanguage::russian, 16, "F"},
                                                     {AppLanguage::english, 16, "F"},
                                                     {AppLanguage::russian, 0, "nginx-upstream-servers.conf"}}) {
            // A session of its own asks in one size of text only.
            const QString only = qEnvironmentVariable("ORV_TEST_QUESTION_TEXT");
            if (!only.isEmpty() && only != (points ? QStringLiteral("large") : QStringLiteral("normal")))
                continue;
            SCOPED_TRACE(std::string(what) + (language == AppLanguage::russian ? " in Russian" : " in English")
                         + (points ? ", large text, " : ", ") + name);
            QFont font = m_font;
            if (points)
                font.setPointSize(points);
            QApplication::setFont(font);
            L10n::shared().overrideForThisRun(language);
            m_name = QString::fromLatin1(name);
            ASSERT_TRUE(shell(QStringLiteral("rm -f ") + m_name));
            put(m_name, content);
            RemoteEditorWindowController* window = openLoaded(m_name);
            ASSERT_TRUE(window->isLoaded());
            ask(window);
            ASSERT_TRUE(waitUntil([&] { return window->sheet() && window->sheet()->isVisible(); }));
            QMessageBox* sheet = window->sheet();
            // The sheet lays itself out again over a few turns of the event loop,
            // and the window manager sizes it after that.
            waitUntil([&] { return bool(buttonsShowTheirWholeText(sheet)); }, 3000);
            EXPECT_TRUE(buttonsShowTheirWholeText(sheet));
            if (m_name == QLatin1String("F"))
                keepPicture(what, language, points);
            L10n::shared().overrideForThisRun(language == AppLanguage::russian ? AppLanguage::english
                                                                               : AppLanguage::russian);
            waitUntil([&] { return bool(buttonsShowTheirWholeText(sheet)); }, 3000);
            EXPECT_TRUE(buttonsShowTheirWholeText(sheet));
            window->closeWithoutAsking();
            ASSERT_TRUE(waitUntil([&] { return editors->isEmpty(); }));
        }
    }

    // With ORV_TEST_SCREENSHOTS naming a folder, the screen with the question on
    // it goes there, to be looked at.
    static void keepPicture(const char* what, AppLanguage language, int points)
    {
        const QString folder = qEnvironmentVariable("ORV_TEST_SCREENSHOTS");
        if (folder.isEmpty() || !QDir().mkpath(folder))
            return;
        // Drawn once the window manager has shown it and the sheet has painted.
        waitUntil([] { return false; }, 1500);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QString name = QStringLiteral("%1-%2-%3px%4.png")
                                 .arg(QString::fromLatin1(what).replace(QLatin1Char(' '), QLatin1Char('-')),
                                      language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en"))
                                 .arg(screen->geometry().width())
                                 .arg(points ? QStringLiteral("-large") : QString());
        screen->grabWindow(0).save(QDir(folder).filePath(name));
    }

    QFont m_font;
    // The file the question is about.
    QString m_name;
};

// The same questions in a session of their own on an X server whose screen is as
// wide as a user's, under openbox: a window manager gives a dialog the size its
// hints allow, and QMessageBox's own limits depend on the screen's width. One
// session per width and size of text: together they would outlast a test's time
// on a loaded machine.
class RemoteEditorQuestionsOnScreens : public ::testing::TestWithParam<std::tuple<int, bool>> {};

}  // namespace

TEST_P(RemoteEditorQuestionsOnScreens, EveryButtonOfEveryQuestionShowsItsWholeText)
{
    ORV_REQUIRE_HARNESS();
    const auto [width, largeText] = GetParam();
    XvfbScreen screen(width, 1000);
    ASSERT_FALSE(screen.display().isEmpty()) << screen.failure();
    OpenboxSession openbox(screen.display());
    ASSERT_TRUE(openbox.isRunning()) << openbox.failure();
    // This program again, on that screen, asking the questions of the test below.
    QProcessEnvironment env = screen.environment();
    env.insert(QStringLiteral("ORV_TEST_QUESTION_TEXT"),
               largeText ? QStringLiteral("large") : QStringLiteral("normal"));
    const XvfbScreen::Run run = screen.runTests(
        env, QStringLiteral("RemoteEditorQuestionsTest.EveryButtonOfEveryQuestionShowsItsWholeText"), 170000);
    ASSERT_TRUE(run.finished) << "the questions did not end";
    EXPECT_TRUE(run.normalExit);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, RemoteEditorQuestionsOnScreens,
                         ::testing::Combine(::testing::Values(1280, 1600, 1920), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return std::to_string(std::get<0>(info.param))
                                    + (std::get<1>(info.param) ? "pxLargeText" : "pxNormalText");
                         });

TEST_F(RemoteEditorQuestionsTest, EveryButtonOfEveryQuestionShowsItsWholeText)
{
    const QByteArray plain("server 10.0.0.1:8080;\n");
    // Saving over a copy someone changed on the server.
    checkQuestion("overwrite", plain, [this](RemoteEditorWindowController* window) {
        typeAt(window, 0, 0, QStringLiteral("#"));
        ASSERT_TRUE(shell(QStringLiteral("touch -d 2001-01-01 ") + m_name));
        window->saveDocument();
    });
    // Coming back to a window whose file changed, with edits and without.
    for (bool edited : {true, false}) {
        checkQuestion(edited ? "reload over edits" : "reload", plain, [this, edited](RemoteEditorWindowController* w) {
            if (edited)
                typeAt(w, 0, 0, QStringLiteral("#"));
            ASSERT_TRUE(shell(QStringLiteral("touch -d 2001-01-01 ") + m_name));
            // Under a window manager the window's activation runs a check of its
            // own; one that read the server before the change would end in
            // silence and hold this one off.
            ASSERT_TRUE(waitUntil([w] { return !w->isCheckingServer(); }));
            w->checkServerCopy();
        });
    }
    // Closing with edits.
    checkQuestion("close", plain, [this](RemoteEditorWindowController* window) {
        typeAt(window, 0, 0, QStringLiteral("#"));
        window->close();
    });
    // A character the file's set cannot hold.
    checkQuestion("conversion", QStringEncoder("windows-1251").encode(QStringLiteral("# сервер для журнала событий\n")),
                  [this](RemoteEditorWindowController* window) {
                      typeAt(window, 0, 0, QStringLiteral("日"));
                      window->saveDocument();
                  });
    // A file marked read-only.
    checkQuestion("read-only", plain, [this](RemoteEditorWindowController* window) {
        ASSERT_TRUE(shell(QStringLiteral("chmod 0444 ") + m_name));
        typeAt(window, 0, 0, QStringLiteral("#"));
        window->saveDocument();
    });
    // The file replaced by a link.
    checkQuestion("link", plain, [this](RemoteEditorWindowController* window) {
        typeAt(window, 0, 0, QStringLiteral("#"));
        ASSERT_TRUE(
            shell(QStringLiteral("chmod 0644 %1; echo other > other.conf && ln -sf other.conf %1").arg(m_name)));
        window->saveDocument();
    });
}
