/*
 * Keyboard focus to a tab's terminal, the Close Tab command, and the paste-review presenter that
 * shows a sheet on a terminal's window and then hands the keyboard back.
 */
#include "OVUI/MainWindow.h"

#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"
#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"
#include "OVUI/Model/TabWorkspace.h"

#include <QApplication>
#include <QDialog>

#include <algorithm>

namespace {

// A window-modal sheet already shown on `window`.
bool showsSheet(QWidget* window)
{
    // findChildren searches the whole subtree, so any visible modal dialog parented under the
    // window counts.
    const QList<QDialog*> dialogs = window->findChildren<QDialog*>();
    return std::any_of(dialogs.cbegin(), dialogs.cend(), [](const QDialog* dialog) {
        return dialog->isVisible() && dialog->windowModality() != Qt::NonModal;
    });
}

}  // namespace

void MainWindow::focusTerminal(const TabWorkspace& workspace)
{
    QWidget* window = QApplication::activeWindow();
    if (!window)
        return;
    const std::shared_ptr<TerminalTab> selected = workspace.selectedTab();
    OVTerminalView* view = selected ? TerminalTabView::of(*selected) : nullptr;
    // A view in another window is not focused; the active window's focused widget loses focus
    // instead.
    if (view && view->window() == window) {
        view->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (QWidget* focused = window->focusWidget())
        focused->clearFocus();
}

void MainWindow::closeSelectedTabOrWindow(TabWorkspace& workspace)
{
    if (auto* editor = qobject_cast<RemoteEditorWindowController*>(QApplication::activeWindow())) {
        editor->close();
        return;
    }
    // The selected ID must still have a record; otherwise the command falls through to closing the
    // active window.
    if (const std::optional<QUuid> selected = workspace.selectedTabID(); selected && workspace.record(*selected)) {
        workspace.closeTab(*selected);
        return;
    }
    if (QWidget* window = QApplication::activeWindow())
        window->close();
}

PasteReviewPresenter MainWindow::pasteReviewPresenter(PasteSheet show)
{
    return [show = std::move(show)](const PasteReview& review, TerminalTab& tab,
                                    std::function<void(PasteReviewOutcome)> done) {
        OVTerminalView* view = TerminalTabView::of(tab);
        QWidget* window = view ? view->window() : nullptr;
        // A view that is its own window sits in no containing window; with no view, a hidden
        // window or an empty `show`, the paste is cancelled with a default outcome.
        if (!view || window == view || !window->isVisible() || !show) {
            done(PasteReviewOutcome{});
            return;
        }
        if (showsSheet(window)) {
            QApplication::beep();
            done(PasteReviewOutcome{});
            view->setFocus(Qt::OtherFocusReason);
            return;
        }
        // The tab is held through a QPointer because it can be destroyed while the sheet is open;
        // `done` always runs first, and focus returns only if the tab and its view still exist.
        show(review, window, [weakTab = QPointer<TerminalTab>(&tab), done](PasteReviewOutcome outcome) {
            done(std::move(outcome));
            if (OVTerminalView* shown = weakTab ? TerminalTabView::of(*weakTab) : nullptr)
                shown->setFocus(Qt::OtherFocusReason);
        });
    };
}
