#include "tests/OVUISidebar/widgets/WidgetTestSupport.h"

#include "OVStorage/SessionRepository.h"
#include "OVUI/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTest>

void SidebarWidgetTest::SetUp()
{
    AppModelTest::SetUp();
    previousHome = qgetenv("HOME");
    ASSERT_TRUE(QDir().mkpath(home() + QStringLiteral("/.ssh")));
    qputenv("HOME", QFile::encodeName(home()));
    model = &makeModel();
    model->settings().setShowLocalBanner(false);
}

void SidebarWidgetTest::TearDown()
{
    window.reset();
    if (model)
        model->shutdown();
    AppModelTest::TearDown();
    qputenv("HOME", previousHome);
}

SidebarView& SidebarWidgetTest::showSidebar()
{
    if (!window) {
        window = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window.get());
        m_sidebar = new SidebarView(*model, sidebarState, window.get());
        // As the main window does: a sidebar done with the keyboard hands it back.
        QObject::connect(&sidebarState, &SidebarState::terminalFocusRequested, window.get(),
                         [this] { MainWindow::focusTerminal(model->workspace()); });
        terminal = new QLineEdit(window.get());
        terminal->setObjectName(QStringLiteral("terminal-stand-in"));
        layout->addWidget(m_sidebar);
        layout->addWidget(terminal, 1);
        window->resize(700, 700);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
        // Best effort: the display is shared with other tests, and only the tests
        // about keyboard focus (which run alone) insist on the activation.
        window->activateWindow();
        waitUntil([this] { return QApplication::activeWindow() == window.get(); }, 1000);
    }
    return *m_sidebar;
}

bool SidebarWidgetTest::activate()
{
    window->activateWindow();
    return waitUntil([this] { return QApplication::activeWindow() == window.get(); }, 5000);
}

QPoint SidebarWidgetTest::centre(const QModelIndex& index)
{
    EXPECT_TRUE(index.isValid());
    list().scrollTo(index);
    return list().visualRect(index).center();
}

void SidebarWidgetTest::click(const SidebarItem& item)
{
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, centre(item));
}

void SidebarWidgetTest::doubleClick(const SidebarItem& item)
{
    const QPoint pos = centre(item);
    QWidget* viewport = list().viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pos);
    QTest::mousePress(viewport, Qt::LeftButton, {}, pos);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, pos, viewport->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(viewport, &dbl);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pos);
}

Session SidebarWidgetTest::harnessSession(const QString& name, std::optional<QUuid> folder)
{
    return saveHarnessSession(*model, name, {}, [&](Session& s) { s.folderID = folder; });
}

SessionLibrary SidebarWidgetTest::savedLibrary()
{
    settle();
    return SessionRepository(sessionsFile()).load();
}
