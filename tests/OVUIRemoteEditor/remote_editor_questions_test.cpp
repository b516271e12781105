// Every button of the editor's questions shows its whole text, in English and in
// Russian, whose words are longer, also on a desktop set to large text.

#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"

#include "OVL10n/L10n.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>
#include <QStringEncoder>

#include <functional>
#include <utility>

namespace {

// Each button of the sheet is at least as wide as its text (and the room the
// style gives a button's text), and lies inside the sheet.
::testing::AssertionResult buttonsShowTheirWholeText(QMessageBox* box)
{
    for (QAbstractButton* button : box->buttons()) {
        const int text = QFontMetrics(button->font()).horizontalAdvance(button->text());
        const QRect shown(button->mapTo(box, QPoint(0, 0)), button->size());
        if (button->width() < text || button->width() < button->sizeHint().width() || !box->rect().contains(shown))
            return ::testing::AssertionFailure()
                   << "“" << button->text().toStdString() << "” is " << button->width() << " px wide at " << shown.x()
                   << " in a sheet " << box->width() << " px wide; its text takes " << text << " px, the button "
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
    // them again.
    void checkQuestion(const char* what, const QByteArray& content,
                       const std::function<void(RemoteEditorWindowController*)>& ask)
    {
        for (const auto& [language, points] : {std::pair{AppLanguage::russian, 0},
                                               {AppLanguage::english, 0},
                                               {AppLanguage::russian, 16},
                                               {AppLanguage::english, 16}}) {
            SCOPED_TRACE(std::string(what) + (language == AppLanguage::russian ? " in Russian" : " in English")
                         + (points ? ", large text" : ""));
            QFont font = m_font;
            if (points)
                font.setPointSize(points);
            QApplication::setFont(font);
            L10n::shared().overrideForThisRun(language);
            const QString name = QStringLiteral("nginx-upstream-servers.conf");
            ASSERT_TRUE(shell(QStringLiteral("rm -f ") + name));
            put(name, content);
            RemoteEditorWindowController* window = openLoaded(name);
            ASSERT_TRUE(window->isLoaded());
            ask(window);
            ASSERT_TRUE(waitUntil([&] { return window->sheet() && window->sheet()->isVisible(); }));
            QMessageBox* sheet = window->sheet();
            // The sheet lays itself out again over a few turns of the event loop.
            waitUntil([&] { return bool(buttonsShowTheirWholeText(sheet)); }, 3000);
            EXPECT_TRUE(buttonsShowTheirWholeText(sheet));
            L10n::shared().overrideForThisRun(language == AppLanguage::russian ? AppLanguage::english
                                                                               : AppLanguage::russian);
            waitUntil([&] { return bool(buttonsShowTheirWholeText(sheet)); }, 3000);
            EXPECT_TRUE(buttonsShowTheirWholeText(sheet));
            window->closeWithoutAsking();
            ASSERT_TRUE(waitUntil([&] { return editors->isEmpty(); }));
        }
    }

    QFont m_font;
};

}  // namespace

TEST_F(RemoteEditorQuestionsTest, EveryButtonOfEveryQuestionShowsItsWholeText)
{
    const QByteArray plain("server 10.0.0.1:8080;\n");
    // Saving over a copy someone changed on the server.
    checkQuestion("overwrite", plain, [this](RemoteEditorWindowController* window) {
        typeAt(window, 0, 0, QStringLiteral("#"));
        ASSERT_TRUE(shell(QStringLiteral("touch -d 2001-01-01 nginx-upstream-servers.conf")));
        window->saveDocument();
    });
    // Coming back to a window whose file changed, with edits and without.
    for (bool edited : {true, false}) {
        checkQuestion(edited ? "reload over edits" : "reload", plain, [this, edited](RemoteEditorWindowController* w) {
            if (edited)
                typeAt(w, 0, 0, QStringLiteral("#"));
            ASSERT_TRUE(shell(QStringLiteral("touch -d 2001-01-01 nginx-upstream-servers.conf")));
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
        ASSERT_TRUE(shell(QStringLiteral("chmod 0444 nginx-upstream-servers.conf")));
        typeAt(window, 0, 0, QStringLiteral("#"));
        window->saveDocument();
    });
    // The file replaced by a link.
    checkQuestion("link", plain, [this](RemoteEditorWindowController* window) {
        typeAt(window, 0, 0, QStringLiteral("#"));
        ASSERT_TRUE(shell(QStringLiteral("chmod 0644 nginx-upstream-servers.conf; echo other > other.conf && "
                                         "ln -sf other.conf nginx-upstream-servers.conf")));
        window->saveDocument();
    });
}
