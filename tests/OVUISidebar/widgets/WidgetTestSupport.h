#pragma once

#include "tests/OVUI/AppModelFixture.h"
#include "OVUI/Sidebar/SessionListModel.h"
#include "OVUI/Sidebar/SessionListView.h"
#include "OVUI/Sidebar/SidebarView.h"
#include "tests/support/TestHarness.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <memory>

// A main window stand-in with the sidebar and a focusable "terminal", over a
// model in temporary directories with its own HOME (for the key scan).
class SidebarWidgetTest : public AppModelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Shows the window; call after the library is filled or at any time.
    SidebarView& showSidebar();
    // Makes the window the active one; tests that need it carry "Focus" in
    // their names, so they run alone.
    bool activate();
    SessionListView& list() { return *m_sidebar->list(); }
    SessionListModel& rows() { return list().listModel(); }
    QPoint centre(const QModelIndex& index);
    QPoint centre(const SidebarItem& item) { return centre(rows().indexOf(item)); }
    void click(const SidebarItem& item);
    // What the X server sends for a double click: press, release, press with
    // the double click, release.
    void doubleClick(const SidebarItem& item);
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    // A saved session that signs in to the harness with its key.
    Session harnessSession(const QString& name, std::optional<QUuid> folder = std::nullopt);
    // The library as the sessions file holds it, once the debounced save ran.
    SessionLibrary savedLibrary();

    AppModel* model = nullptr;
    std::unique_ptr<QWidget> window;
    QPointer<SidebarView> m_sidebar;
    QPointer<QLineEdit> terminal;
    QByteArray previousHome;
};
