// The frames a real window manager (openbox, started by the test on the harness's
// display) gives the application's dialogs: nothing to maximise, and no minimise
// or maximise in the hints that window managers which read them follow. (openbox
// itself offers minimise for every dialog, whatever the hints say.)

#include "OVUI/AskpassDialogs.h"
#include "OVUI/Support/Alerts.h"
#include "tests/OVUIMain/UiTestSupport.h"
#include "tests/support/DesktopTools.h"
#include "tests/support/OpenboxSession.h"
#include "tests/support/TestHarness.h"

#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using DesktopTools::xprop;

class DialogFrameUnderAWindowManager : public OpenboxSuite {
protected:
    // Shown to the user, or how the window and openbox stand when it never is.
    static ::testing::AssertionResult exposed(QWidget* window)
    {
        if (QTest::qWaitForWindowExposed(window, 30000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "never exposed; " << s_openbox->windowReport(window->winId());
    }
    // What the window manager lets the user do with the window, once it manages it.
    static QString allowedActions(QWidget* window)
    {
        const QStringList arguments{QStringLiteral("-id"), QString::number(window->winId()),
                                    QStringLiteral("_NET_WM_ALLOWED_ACTIONS")};
        QString actions;
        waitFor([&] {
            actions = xprop(arguments);
            return actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE"));
        });
        return actions;
    }
};

}  // namespace

TEST_F(DialogFrameUnderAWindowManager, AlertsAndQuestionsCannotBeMaximisedAskForNoMinimiseAndShowTheirTitles)
{
    std::unique_ptr<QMessageBox> alert(Alerts::make(nullptr, QMessageBox::Warning,
                                                    QStringLiteral("Delete session “a name of some length”?"),
                                                    QStringLiteral("The saved password is removed too.")));
    alert->show();
    ASSERT_TRUE(exposed(alert.get()));
    // A question ssh asks: a dialog the user may resize.
    AskpassQuestion question{AskpassPromptKind::password(), QStringLiteral("deploy@db1's password:"),
                             QStringLiteral("db one"), true, false};
    AskpassDialog password(question);
    password.show();
    ASSERT_TRUE(exposed(&password));

    // A prompt for a name.
    std::unique_ptr<QDialog> prompt(Alerts::makePrompt(nullptr, QStringLiteral("New Folder")));
    prompt->layout()->addWidget(new QLineEdit(prompt.get()));
    prompt->show();
    ASSERT_TRUE(exposed(prompt.get()));

    for (QWidget* dialog :
         {static_cast<QWidget*>(alert.get()), static_cast<QWidget*>(&password), static_cast<QWidget*>(prompt.get())}) {
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        const QString actions = allowedActions(dialog);
        EXPECT_TRUE(actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE"))) << actions.toStdString();
        EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE"))) << actions.toStdString();
        // flags, functions, decorations, …: the functions hold no minimise (8) or
        // maximise (16), the decorations no minimise (32) or maximise (64) button.
        const QString motif = xprop(
            {QStringLiteral("-id"), QString::number(dialog->winId()), QStringLiteral("_MOTIF_WM_HINTS")});
        const QStringList fields = motif.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
        ASSERT_GE(fields.size(), 3) << motif.toStdString();
        EXPECT_TRUE(fields[0].trimmed().toUInt(nullptr, 0) & 1) << "functions are given: " << motif.toStdString();
        EXPECT_EQ(fields[1].trimmed().toUInt(nullptr, 0) & (8 | 16), 0u) << motif.toStdString();
        EXPECT_EQ(fields[2].trimmed().toUInt(nullptr, 0) & (32 | 64), 0u) << motif.toStdString();
    }

    // The whole title shows: a titled over a window, titled with a long session
    // name, is as wide as the title the window manager is given needs.
    // (The application's name follows each window's own title in the title bar.)
    const QString displayName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvalis"));
    QWidget parent;
    parent.resize(760, 420);
    parent.show();
    ASSERT_TRUE(exposed(&parent));
    std::unique_ptr<QMessageBox> titled(Alerts::make(
        &parent, QMessageBox::Warning, QStringLiteral("Delete session “production-db-primary.eu-west-1.example.org”?"),
        QStringLiteral("Removed.")));
    titled->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    titled->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    titled->open();
    ASSERT_TRUE(exposed(titled.get()));
    QString shown;
    ASSERT_TRUE(waitFor([&] {
        shown = xprop({QStringLiteral("-id"), QString::number(titled->winId()), QStringLiteral("_NET_WM_NAME")});
        return shown.contains(u'=');
    })) << shown.toStdString();
    shown = shown.section(u'=', 1).trimmed();
    shown = shown.mid(1, shown.size() - 2);  // the quotes xprop puts around it
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int needed = QFontMetrics(bold).horizontalAdvance(shown) + 100;
    EXPECT_GE(titled->width(), needed) << shown.toStdString() << " in " << titled->width() << " px, " << needed
                                       << " needed";
    titled.reset();
    QGuiApplication::setApplicationDisplayName(displayName);
}

namespace {

// Counts the resizes a widget gets after it was first exposed.
class ResizesAfterExpose : public QObject {
public:
    int count = 0;
    bool exposed = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Expose)
            exposed = true;
        else if (event->type() == QEvent::Resize && exposed)
            ++count;
        return false;
    }
};

}  // namespace

TEST_F(DialogFrameUnderAWindowManager, AlertsAndPromptsOpenCentredOverTheirWindowAndAreNeverResizedWhenShown)
{
    const QString displayName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvalis"));
    QWidget parent;
    parent.resize(760, 420);
    parent.show();
    ASSERT_TRUE(exposed(&parent));
    const QString title = QStringLiteral("Delete session “production-db-primary.eu-west-1.example.org”?");
    for (int shown = 0; shown < 8; ++shown) {
        SCOPED_TRACE(shown);
        std::unique_ptr<QDialog> dialog;
        if (shown % 2 == 0) {
            auto* box = Alerts::make(&parent, QMessageBox::Warning, title, QStringLiteral("Removed."));
            box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
            box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
            dialog.reset(box);
        } else {
            dialog.reset(Alerts::makePrompt(&parent, QStringLiteral("New Folder")));
            dialog->layout()->addWidget(new QLineEdit(dialog.get()));
        }
        ResizesAfterExpose resizes;
        dialog->installEventFilter(&resizes);
        dialog->open();
        ASSERT_TRUE(exposed(dialog.get()));
        QTest::qWait(150);
        EXPECT_EQ(resizes.count, 0) << "resized after it showed";
        EXPECT_GE(dialog->width(), Alerts::widthForTitle(dialog->windowTitle(), dialog.get()));
        // Centred over its window (the frame's own size aside), its title bar on screen.
        EXPECT_LE(std::abs(dialog->geometry().center().x() - parent.geometry().center().x()), 2);
        EXPECT_TRUE(dialog->screen()->geometry().contains(dialog->frameGeometry().topLeft()));
        dialog->removeEventFilter(&resizes);
    }
    QGuiApplication::setApplicationDisplayName(displayName);
}
