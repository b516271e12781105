/*
 * Takes pictures of the file dialogs and of the sidebar following an ssh tab, in light and dark
 * only, without changing the language. The dialog scenes build a small folder tree under scratch,
 * so the upload chooser has known contents to count. The ssh scenes need a running ssh tab that
 * has a browser already in the model; without one they only write a note to standard error.
 * shootFileShots runs the dialogs first, then the ssh tab, and leaves the appearance light.
 */
#include "tests/screenshots/FileShots.h"
#include "tests/screenshots/ShotEventLoop.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVSSH/ControlMasterManager.h"
#include "OVStorage/AppPaths.h"
#include "OVTerminal/TerminalTab.h"
#include "OVUI/Files/FileBrowserPanel.h"
#include "OVUI/Files/FileNameField.h"
#include "OVUI/Files/FileUploadChooser.h"
#include "OVUI/MainWindow.h"
#include "OVUI/Model/AppModel.h"
#include "OVUI/Sidebar/SidebarView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QTextStream>

namespace {

// Each mode's name becomes the prefix of the picture names.
const std::pair<AppearanceMode, const char*> modes[] = {{AppearanceMode::light, "light"},
                                                        {AppearanceMode::dark, "dark"}};

QImage picture(QWidget& widget)
{
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return widget.grab().toImage();
}

void shootDialogs(AppModel& model, MainWindow& window, const QString& scratch, const ShotSink& sink)
{
    const QString folder = scratch + QStringLiteral("/upload");
    for (const char* sub : {"projects/site", "projects/notes", "photos"})
        QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(sub));
    for (const char* file : {"projects/plan.md", "projects/budget.ods", "todo.txt"}) {
        QFile out(folder + QLatin1Char('/') + QLatin1String(file));
        // A failed write is not reported here; a missing file would change the row counts, and the
        // chooser wait would fail instead.
        if (out.open(QIODevice::WriteOnly))
            out.write("x\n");
    }
    for (const auto& [mode, name] : modes) {
        model.settings().setAppearance(mode);
        const QString prefix = QLatin1String(name) + QStringLiteral("-");

        FileNameRequest request;
        request.kind = FileNameRequest::Rename{QStringLiteral("/srv/www/report.final.pdf")};
        request.name = QStringLiteral("report.final.pdf");
        // The request gives the rename both the full path and the name shown; reject closes the
        // field before the chooser opens.
        auto* rename = new FileNameField(nullptr, request, &window);
        rename->show();
        // The selection is drawn while the field has the keyboard.
        rename->activateWindow();
        // The result of the wait is ignored: the picture is taken even if focus never arrived.
        waitFor([&] { return rename->field()->hasFocus(); }, 5000);
        settle();
        sink.save(prefix + QStringLiteral("24-files-rename-name-selected"), picture(*rename));
        rename->reject();

        auto* chooser = new FileUploadChooser(QStringLiteral("/srv/www"), &window);
        chooser->setDirectory(folder);
        chooser->resize(640, 420);
        chooser->show();
        // Both children are found by object name. If either is missing, the scene reports a
        // failure rather than dereferencing null.
        auto* field = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* list = chooser->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        const bool listed = field && list
                            && waitFor([&] { return list->model()->rowCount(list->rootIndex()) == 3; }, 10000);
        if (!listed) {
            sink.fail(QStringLiteral("the upload chooser did not list its folder"));
        } else {
            chooser->activateWindow();
            field->setFocus();
            // Typing the name of a folder and pressing Return should move the chooser into that
            // folder rather than accept it. The wait checks the directory and the 4 rows inside.
            QTest::keyClicks(field, QStringLiteral("projects"));
            QTest::keyClick(field, Qt::Key_Return);
            const bool inside = waitFor(
                [&] {
                    return chooser->directory() == folder + QStringLiteral("/projects")
                           && list->model()->rowCount(list->rootIndex()) == 4;
                },
                10000);
            settle();
            if (inside)
                sink.save(prefix + QStringLiteral("25-files-upload-chooser-after-enter"), picture(*chooser));
            else
                sink.fail(QStringLiteral("Enter on a typed folder name did not open it"));
        }
        // The chooser is rejected on both paths, and a short settle lets it close before the next
        // mode.
        chooser->reject();
        settle(50);
    }
}

void shootSshTab(AppModel& model, MainWindow& window, const ShotSink& sink)
{
    auto* sidebar = qobject_cast<SidebarView*>(window.findChild<SidebarView*>());
    const TabRecord* ssh = nullptr;
    // The last record that has a browser and an active tab wins.
    for (const TabRecord& record : model.workspace().records()) {
        if (record.browser && record.tab->state().isActive())
            ssh = &record;
    }
    if (!sidebar || !ssh) {
        QTextStream(stderr) << "no running ssh tab: the sidebar following it is not shown\n";
        return;
    }
    const QUuid sshID = ssh->tab->id();
    FileBrowserModel* browser = ssh->browser.get();
    // Opening a local terminal gives a tab without files to come from, so selecting the ssh tab is
    // a real change of tab.
    model.openLocalTerminal();
    for (const auto& [mode, name] : modes) {
        model.settings().setAppearance(mode);
        // From the local tab (the sessions) to the ssh tab: the files page.
        model.workspace().selectTabNumber(9);
        settle(100);
        model.workspace().setSelectedTabID(sshID);
        // The picture needs both a files panel in the sidebar and a ready browser; a failure here
        // ends the whole ssh scene.
        if (!waitFor(
                [&] { return sidebar->filesPanel() && browser->status().kind == FileBrowserStatus::Kind::ready; })) {
            sink.fail(QStringLiteral("selecting the ssh tab did not show its files"));
            return;
        }
        settle(300);
        sink.save(QLatin1String(name) + QStringLiteral("-26-files-page-follows-ssh-tab"), picture(window));
    }

    // The tab's master ends: the panel says so at once.
    model.settings().setAppearance(AppearanceMode::light);
    // Ending all masters in the runtime directory takes the tab's connection away from under the
    // browser, which then has 10000 to reach failed.
    ControlMasterManager::closeAll(model.paths().runtimeDirectory, std::nullopt, QStringLiteral("/usr/bin/ssh"));
    if (!waitFor([&] { return browser->status().kind == FileBrowserStatus::Kind::failed; }, 10000)) {
        sink.fail(QStringLiteral("the panel did not show the lost connection"));
        return;
    }
    for (const auto& [mode, name] : modes) {
        model.settings().setAppearance(mode);
        settle(200);
        // A mode is skipped silently if the sidebar no longer has a files panel.
        if (sidebar->filesPanel())
            sink.save(QLatin1String(name) + QStringLiteral("-27-files-master-ended"), picture(*sidebar->filesPanel()));
    }
}

}  // namespace

void shootFileShots(AppModel& model, MainWindow& window, const QString& scratch, const ShotSink& sink)
{
    shootDialogs(model, window, scratch, sink);
    shootSshTab(model, window, sink);
    model.settings().setAppearance(AppearanceMode::light);
}
