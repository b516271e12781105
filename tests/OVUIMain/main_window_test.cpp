#include "OVUI/MainWindow.h"
#include "OVUI/Editor/SessionEditorDialog.h"
#include "OVUI/SettingsWindow.h"
#include "tests/support/TestHarness.h"
#include "tests/OVUIMain/UiModelFixture.h"
#include "tests/OVUIMain/UiTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using MainWindowTest = UiModelTest;

QPushButton* buttonTitled(QWidget* alert, const QString& text)
{
    for (QPushButton* b : alert->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

TEST_F(MainWindowTest, FrameSizesAndTitleFollowTheSelectedTab)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    EXPECT_EQ(window.minimumSize(), QSize(760, 420));
    EXPECT_EQ(window.size(), QSize(1240, 780));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(model->isStarted());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Orvalis"));

    model->openLocalTerminal();
    ASSERT_TRUE(model->selectedTab());
    const std::shared_ptr<TerminalTab> tab = model->selectedTab();
    EXPECT_TRUE(window.windowTitle().startsWith(tab->title())) << window.windowTitle().toStdString();
    EXPECT_EQ(window.windowTitle(), MainWindow::titleFor(*model));
    model->closeTab(tab->id());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Orvalis"));
}

TEST_F(MainWindowTest, RequestsShowOneAlertAtATimeAndEmptyTheirSlots)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Outside text in an alert is plain text, never markup or a mnemonic.
    const QString hostile = QStringLiteral("<b>x</b> a&b");
    model->setErrorMessage(ErrorMessage(hostile, hostile));
    model->requestNewFolder(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return window.presentedAlert() != nullptr; }));
    // The folder question comes first; the error waits for it.
    QDialog* folder = window.presentedAlert();
    EXPECT_EQ(folder->objectName(), QStringLiteral("folder-name-alert"));
    EXPECT_EQ(folder->windowModality(), Qt::WindowModal);
    auto* field = folder->findChild<QLineEdit*>(QStringLiteral("folder-name-field"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("New Folder"));
    field->setText(QStringLiteral("   "));
    buttonTitled(folder, QStringLiteral("OK"))->click();
    EXPECT_FALSE(model->folderNameRequest());
    EXPECT_TRUE(model->library().folders.isEmpty());

    ASSERT_TRUE(waitFor([&] { return window.presentedAlert() && window.presentedAlert() != folder; }));
    auto* error = qobject_cast<QMessageBox*>(window.presentedAlert());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(error->text(), hostile);
    for (QLabel* label : error->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("a&b"))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
    buttonTitled(error, QStringLiteral("OK"))->click();
    EXPECT_FALSE(model->errorMessage());
    EXPECT_TRUE(waitFor([&] { return window.presentedAlert() == nullptr; }));
}

TEST_F(MainWindowTest, FolderNameCommitsTheTypedName)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    model->requestNewFolder(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return window.presentedAlert() != nullptr; }));
    auto* field = window.presentedAlert()->findChild<QLineEdit*>(QStringLiteral("folder-name-field"));
    field->setText(QStringLiteral("Work & Play"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(model->library().folders.size(), 1);
    EXPECT_EQ(model->library().folders.first().name, QStringLiteral("Work & Play"));

    model->requestDeleteFolder(model->library().folders.first().id);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<QMessageBox*>(window.presentedAlert()) != nullptr; }));
    auto* box = qobject_cast<QMessageBox*>(window.presentedAlert());
    EXPECT_EQ(box->text(), QStringLiteral("Delete folder “Work & Play”?"));
    buttonTitled(box, QStringLiteral("Cancel"))->click();
    EXPECT_FALSE(model->deletionRequest());
    EXPECT_EQ(model->library().folders.size(), 1);
}

TEST_F(MainWindowTest, ErrorWaitsForTheOpenSessionEditor)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    model->newSession(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<SessionEditorDialog*>(window.presentedAlert()) != nullptr; }));
    QPointer<QDialog> editor = window.presentedAlert();
    model->setErrorMessage(ErrorMessage(QStringLiteral("Title"), QStringLiteral("Body")));
    QTest::qWait(50);
    EXPECT_EQ(window.presentedAlert(), editor.data());
    editor->reject();
    ASSERT_TRUE(waitFor([&] { return qobject_cast<QMessageBox*>(window.presentedAlert()) != nullptr; }));
    EXPECT_FALSE(model->editorRequest());
    EXPECT_EQ(qobject_cast<QMessageBox*>(window.presentedAlert())->text(), QStringLiteral("Title"));
    window.presentedAlert()->reject();
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(MainWindowTest, SettingsOpenOnceFromTheToolbar)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    window.show();
    SettingsWindow* first = window.openSettings();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(window.openSettings(), first);
}

}  // namespace
