// The frame the session editor sheet asks of the window manager: a dialog of the
// window it sits on, exactly as large as what it shows in every section, in both
// languages and at a large font (where its tabs and buttons still show their
// whole texts), so a window manager offers neither a maximise
// button nor resize handles for it; read with xprop from the real window, here
// and again under openbox, which shows what it then lets the user do.

#include "OVL10n/L10n.h"
#include "OVUI/Editor/SectionTabs.h"
#include "OVUI/Editor/SessionEditorDialog.h"
#include "tests/OVUISidebar/widgets/WidgetTestSupport.h"
#include "tests/support/DesktopTools.h"
#include "tests/support/OpenboxSession.h"
#include "tests/support/XvfbScreen.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <string>

namespace {

QString property(const QWidget* window, const char* name)
{
    return DesktopTools::xprop({QStringLiteral("-id"), QString::number(window->winId()), QString::fromLatin1(name)});
}

// "W by H" after the label in what xprop prints of WM_NORMAL_HINTS.
QSize hintedSize(const QString& hints, const char* label)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("%1: (\\d+) by (\\d+)").arg(QLatin1String(label))).match(hints);
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

class SessionEditorFrameTest : public SidebarWidgetTest {
protected:
    void TearDown() override
    {
        if (m_editor)
            delete m_editor.data();
        QApplication::setFont(m_font);
        L10n::shared().overrideForThisRun(AppLanguage::english);
        SidebarWidgetTest::TearDown();
    }

    const QFont m_font = QApplication::font();
    QPointer<SessionEditorDialog> m_editor;
};

TEST_F(SessionEditorFrameTest, TheSheetIsAFixedSizeDialogOfItsWindowInEverySection)
{
    ORV_REQUIRE_HARNESS();
    const bool managed = qEnvironmentVariableIsSet("ORV_TEST_WINDOW_MANAGER");
    for (bool large : {false, true})
        for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
            SCOPED_TRACE(std::string(large ? "16 pt, " : "")
                         + (language == AppLanguage::russian ? "Russian" : "English"));
            if (large)
                QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 16));
            L10n::shared().overrideForThisRun(language);
            showSidebar();
            model->newSession(std::nullopt);
            m_editor = SessionEditorDialog::present(*model, sidebarState, *model->editorRequest(), window.get());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(m_editor, 30000));

            const QString type = property(m_editor, "_NET_WM_WINDOW_TYPE");
            EXPECT_TRUE(type.contains(QStringLiteral("= _NET_WM_WINDOW_TYPE_DIALOG"))) << type.toStdString();
            const QString parent = property(m_editor, "WM_TRANSIENT_FOR");
            EXPECT_TRUE(parent.endsWith(QStringLiteral("0x") + QString::number(window->winId(), 16)))
                << parent.toStdString();
            // flags, functions, decorations: no minimise (8) or maximise (16)
            // function, no minimise (32) or maximise (64) button.
            const QStringList motif = property(m_editor, "_MOTIF_WM_HINTS").section(u'=', 1).split(u',');
            ASSERT_GE(motif.size(), 3);
            EXPECT_EQ(motif[1].trimmed().toUInt(nullptr, 0) & (8 | 16), 0u);
            EXPECT_EQ(motif[2].trimmed().toUInt(nullptr, 0) & (32 | 64), 0u);

            const std::pair<const char*, std::function<void()>> sections[] = {
                {"general", [] {}},
                {"authentication",
                 [this] {
                     QTest::mouseClick(m_editor->sectionTabs()->tab(EditorSection::authentication), Qt::LeftButton);
                 }},
                {"advanced",
                 [this] { QTest::mouseClick(m_editor->sectionTabs()->tab(EditorSection::advanced), Qt::LeftButton); }},
                {"organisation",
                 [this] {
                     QTest::mouseClick(m_editor->sectionTabs()->tab(EditorSection::organization), Qt::LeftButton);
                 }},
            };
            for (const auto& [name, open] : sections) {
                SCOPED_TRACE(name);
                open();
                QString hints;
                const bool fixed = waitUntil(
                    [&] {
                        hints = property(m_editor, "WM_NORMAL_HINTS");
                        const QSize least = hintedSize(hints, "minimum size");
                        return least == m_editor->size() && least == hintedSize(hints, "maximum size");
                    },
                    3000);
                EXPECT_TRUE(fixed) << "the sheet is " << m_editor->width() << "x" << m_editor->height()
                                   << "; it asks for " << hints.toStdString();
                // Every tab and button shows its whole text inside the sheet.
                QList<QWidget*> labelled;
                for (EditorSection tab :
                     {EditorSection::authentication, EditorSection::advanced, EditorSection::organization})
                    labelled.append(m_editor->sectionTabs()->tab(tab));
                for (const char* button : {"editor-cancel", "editor-save-connect", "editor-save"})
                    labelled.append(m_editor->findChild<QPushButton*>(QString::fromLatin1(button)));
                for (QWidget* widget : labelled) {
                    ASSERT_TRUE(widget);
                    const auto* button = static_cast<QAbstractButton*>(widget);
                    const QRect place(widget->mapTo(m_editor, QPoint(0, 0)), widget->size());
                    EXPECT_GE(widget->width(), widget->sizeHint().width())
                        << "“" << button->text().toStdString() << "” in " << widget->width() << " px";
                    EXPECT_TRUE(m_editor->rect().contains(place)) << button->text().toStdString();
                }
                if (managed) {
                    QString actions;
                    waitUntil(
                        [&] {
                            actions = property(m_editor, "_NET_WM_ALLOWED_ACTIONS");
                            return actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE"))
                                   && !actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE"));
                        },
                        5000);
                    EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE"))) << actions.toStdString();
                    EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_RESIZE"))) << actions.toStdString();
                    EXPECT_TRUE(actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE"))) << actions.toStdString();
                }
            }
            delete m_editor.data();
            QApplication::setFont(m_font);
        }
}

// The same under openbox on a screen of a user's own, in a session of its own.
TEST(SessionEditorFrameUnderOpenbox, OffersNoMaximiseOrResize)
{
    ORV_REQUIRE_HARNESS();
    XvfbScreen screen(1280, 1000);
    ASSERT_FALSE(screen.display().isEmpty()) << screen.failure();
    OpenboxSession openbox(screen.display());
    ASSERT_TRUE(openbox.isRunning()) << openbox.failure();
    QProcessEnvironment env = screen.environment();
    env.insert(QStringLiteral("ORV_TEST_WINDOW_MANAGER"), QStringLiteral("openbox"));
    const XvfbScreen::Run run = screen.runTests(
        env, QStringLiteral("SessionEditorFrameTest.TheSheetIsAFixedSizeDialogOfItsWindowInEverySection"), 110000);
    ASSERT_TRUE(run.finished) << "the session did not end";
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.output.toStdString();
}

}  // namespace
