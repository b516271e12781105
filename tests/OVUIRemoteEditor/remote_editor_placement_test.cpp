// Where editor windows open under a real window manager (openbox), which may
// place a window itself and draws a frame around it.

#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/OpenboxSession.h"

#include "OVPlatform/Core/UserDefaults.h"

#include <QScreen>
#include <QTest>

namespace {

class RemoteEditorUnderAWindowManager : public RemoteEditorTest {
protected:
    void SetUp() override
    {
        RemoteEditorTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_openbox = std::make_unique<OpenboxSession>();
        ASSERT_TRUE(m_openbox->isRunning()) << m_openbox->failure();
        // Nothing remembered from a test before.
        UserDefaults::standard().remove(QStringLiteral("RemoteEditor"));
    }
    void TearDown() override
    {
        RemoteEditorTest::TearDown();
        m_openbox.reset();
    }

    // Opens a file and waits until the manager has framed its window and the frame
    // stays where it is.
    RemoteEditorWindowController* openFramed(const QString& name)
    {
        put(name, "text\n");
        RemoteEditorWindowController* window = openLoaded(name);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 30000)) << m_openbox->windowReport(window->winId());
        settle(window);
        return window;
    }

    // The frame is drawn (it is larger than the window) and unchanged over a few
    // looks in a row.
    static void settle(QWidget* window)
    {
        QRect seen;
        int same = 0;
        EXPECT_TRUE(waitUntil([&] {
            const QRect frame = window->frameGeometry();
            same = frame == seen && frame != window->geometry() ? same + 1 : 0;
            seen = frame;
            QTest::qWait(50);
            return same >= 4;
        })) << "the frame did not settle";
    }

    static std::string describe(const QRect& r)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    }

private:
    std::unique_ptr<OpenboxSession> m_openbox;
};

TEST_F(RemoteEditorUnderAWindowManager, NewWindowsCascadeFromTheLastAndTheFirstTakesTheSavedFrame)
{
    // With nothing saved, the second window does not open over the first.
    RemoteEditorWindowController* first = openFramed(QStringLiteral("first.txt"));
    const QRect available = first->screen()->availableGeometry();
    RemoteEditorWindowController* second = openFramed(QStringLiteral("second.txt"));
    const QPoint step = second->frameGeometry().topLeft() - first->frameGeometry().topLeft();
    EXPECT_GT(step.x(), 0) << describe(first->frameGeometry()) << " then " << describe(second->frameGeometry());
    EXPECT_EQ(step.y(), step.x()) << describe(first->frameGeometry()) << " then " << describe(second->frameGeometry());
    EXPECT_TRUE(available.contains(second->frameGeometry())) << describe(second->frameGeometry());

    // The first window keeps the frame it is given; it is the one the next first
    // window opens with.
    first->move(available.topLeft() + QPoint(40, 30));
    first->resize(640, 480);
    settle(first);
    const QRect saved = first->geometry();
    second->close();
    first->close();
    ASSERT_TRUE(waitUntil([&] { return editors->size() == 0; }));

    RemoteEditorWindowController* again = openFramed(QStringLiteral("first.txt"));
    EXPECT_EQ(again->geometry(), saved) << describe(again->geometry()) << " instead of " << describe(saved);
    RemoteEditorWindowController* next = openFramed(QStringLiteral("second.txt"));
    EXPECT_EQ(next->frameGeometry().topLeft(), again->frameGeometry().topLeft() + step)
        << describe(again->frameGeometry()) << " then " << describe(next->frameGeometry());

    // The last window moved where one more step would leave the screen: the next
    // one goes back to the top, still offset from the windows it would cover.
    const QSize frame = next->frameGeometry().size();
    next->move(available.bottomRight() - QPoint(frame.width(), frame.height()) + QPoint(1, 1));
    settle(next);
    ASSERT_EQ(next->frameGeometry().bottomRight(), available.bottomRight()) << describe(next->frameGeometry());
    RemoteEditorWindowController* third = openFramed(QStringLiteral("third.txt"));
    EXPECT_TRUE(available.contains(third->frameGeometry())) << describe(third->frameGeometry());
    EXPECT_EQ(third->frameGeometry().top(), available.top()) << describe(third->frameGeometry());
    EXPECT_NE(third->frameGeometry().topLeft(), again->frameGeometry().topLeft());
    EXPECT_NE(third->frameGeometry().topLeft(), next->frameGeometry().topLeft());
}

}  // namespace
