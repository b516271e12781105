// The frames a real window manager (openbox, started by the test on the harness's
// display) gives the application's dialogs: nothing to maximise, and no minimise
// or maximise in the hints that window managers which read them follow. (openbox
// itself offers minimise for every dialog, whatever the hints say.)

#include "OVUI/AskpassDialogs.h"
#include "OVUI/Support/Alerts.h"
#include "tests/OVUIMain/UiTestSupport.h"
#include "tests/support/OpenboxSession.h"
#include "tests/support/TestHarness.h"

#include <QMessageBox>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString xprop(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), TestHarness::display());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xprop"), arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class DialogFrameUnderAWindowManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORV_REQUIRE_HARNESS();
        m_openbox = std::make_unique<OpenboxSession>();
        ASSERT_TRUE(m_openbox->isRunning()) << "openbox did not start";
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

    std::unique_ptr<OpenboxSession> m_openbox;
};

}  // namespace

TEST_F(DialogFrameUnderAWindowManager, AlertsAndQuestionsCannotBeMaximisedAskForNoMinimiseAndShowTheirTitles)
{
    std::unique_ptr<QMessageBox> alert(Alerts::make(nullptr, QMessageBox::Warning,
                                                    QStringLiteral("Delete session “a name of some length”?"),
                                                    QStringLiteral("The saved password is removed too.")));
    alert->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert.get()));
    // A question ssh asks: a dialog the user may resize.
    AskpassQuestion question{AskpassPromptKind::password(), QStringLiteral("deploy@db1's password:"),
                             QStringLiteral("db one"), true, false};
    AskpassDialog password(question);
    password.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&password));

    for (QWidget* dialog : {static_cast<QWidget*>(alert.get()), static_cast<QWidget*>(&password)}) {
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, 20000));
    std::unique_ptr<QMessageBox> titled(Alerts::make(
        &parent, QMessageBox::Warning, QStringLiteral("Delete session “production-db-primary.eu-west-1.example.org”?"),
        QStringLiteral("Removed.")));
    titled->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    titled->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    titled->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(titled.get(), 20000));
    QString shown;
    ASSERT_TRUE(waitFor([&] {
        shown = xprop({QStringLiteral("-id"), QString::number(titled->winId()), QStringLiteral("_NET_WM_NAME")});
        return shown.contains(u'=');
    })) << shown.toStdString();
    shown = shown.section(u'=', 1).trimmed();
    shown = shown.mid(1, shown.size() - 2);  // the quotes xprop puts around it
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The alert refits its width once its layout settles, which a busy machine
    // may leave for a later turn of the event loop than the title's.
    const int needed = QFontMetrics(bold).horizontalAdvance(shown) + 100;
    EXPECT_TRUE(waitFor([&] { return titled->width() >= needed; }))
        << shown.toStdString() << " in " << titled->width() << " px, " << needed << " needed";
    titled.reset();
    QGuiApplication::setApplicationDisplayName(displayName);
}
