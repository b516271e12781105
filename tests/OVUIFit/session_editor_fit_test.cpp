// The session editor at a large font on a screen of a user's size: whichever
// section is open, the sheet lies inside the screen's free area with Cancel, Save
// & Connect and Create whole on screen, and every label and switch shows its whole
// text (the form scrolls where it cannot fit).

#include "OVUI/Editor/SectionTabs.h"
#include "OVUI/Editor/SessionEditorDialog.h"
#include "tests/OVUIFit/WindowFitTest.h"
#include "tests/support/EventLoopWait.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

namespace {

TEST_F(WindowFitTest, SessionEditorKeepsItsButtonsOnScreenInEverySection)
{
    QWidget& parent = mainWindow();
    forEachLanguage([&](AppLanguage language) {
        model->newSession(std::nullopt);
        QPointer<SessionEditorDialog> editor = SessionEditorDialog::present(*model, sidebarState,
                                                                            *model->editorRequest(), &parent);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor, 30000));
        // A host and a user make the command under Advanced a long one.
        editor->hostField()->setText(QStringLiteral("build-server-01.staging.example.org"));
        editor->userField()->setText(QStringLiteral("deploy"));
        const QList<QPushButton*> buttons{editor->cancelButton(), editor->saveAndConnectButton(), editor->saveButton()};
        const std::optional<EditorSection> sections[] = {std::nullopt, EditorSection::authentication,
                                                         EditorSection::advanced, EditorSection::organization};
        for (const std::optional<EditorSection>& section : sections) {
            SCOPED_TRACE(section ? EditorSections::rawValue(*section).toStdString() : "collapsed");
            if (section)
                QTest::mouseClick(editor->sectionTabs()->tab(*section), Qt::LeftButton);
            ASSERT_EQ(editor->expandedSection(), section);
            const auto* form = editor->findChild<QScrollArea*>(QStringLiteral("editor-form"));
            ASSERT_TRUE(form);
            const QRect area = editor->screen()->availableGeometry();
            const auto scrollsOnlyAtFullHeight = [&] {
                return form->widget()->height() <= form->viewport()->height()
                       || editor->frameGeometry().height() >= area.height() - 1;
            };
            // The layouts settle and the window manager moves the sheet in their
            // own time.
            waitUntil(
                [&] {
                    return insideArea(editor) && everyTextWhole(editor) && scrollsOnlyAtFullHeight()
                           && std::all_of(buttons.begin(), buttons.end(),
                                          [](QWidget* b) { return bool(wholeOnScreen(b)); });
                },
                5000);
            EXPECT_TRUE(insideArea(editor));
            for (QPushButton* button : buttons) {
                EXPECT_TRUE(wholeOnScreen(button));
                EXPECT_TRUE(showsWholeText(button));
            }
            EXPECT_TRUE(everyTextWhole(editor));
            // The form scrolls only in a sheet as high as the screen lets it be.
            EXPECT_TRUE(scrollsOnlyAtFullHeight())
                << "the form, " << form->widget()->height() << " px high, scrolls in " << form->viewport()->height()
                << " px of a sheet " << describe(editor->frameGeometry()) << " on " << describe(area);
            if (section == EditorSection::advanced)
                saveScreenshot(QStringLiteral("editor-advanced-16pt"), language);
        }
        editor->reject();
        ASSERT_TRUE(waitUntil([&] { return !editor; }));
    });
}

}  // namespace
