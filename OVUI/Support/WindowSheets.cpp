/*
 * Picks the window a dialog should sit on and the window in front of it. A visible top-level whose
 * parent belongs to a window, and that is modal or marked with markAsSheet, counts as that
 * window's sheet; frontWindow follows these sheets from a window, while blocks and modalOver tell
 * whether a dialog's modality keeps input from a window.
 */
#include "OVUI/Support/WindowSheets.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>

namespace {

const char* const sheetProperty = "orvSheet";

bool isSheetOf(const QWidget* dialog, const QWidget* window)
{
    return dialog != window && dialog->isWindow() && dialog->isVisible() && dialog->parentWidget()
           && dialog->parentWidget()->window() == window
           && (dialog->isModal() || dialog->property(sheetProperty).toBool());
}

const QWidget* root(const QWidget* w)
{
    while (w->parentWidget())
        w = w->parentWidget();
    return w;
}

}  // namespace

namespace WindowSheets {

QWidget* targetWindow(QWidget* preferred)
{
    if (preferred && preferred->isVisible())
        return preferred->window();
    if (QWidget* active = QApplication::activeWindow()) {
        // A dialog of ours that is active belongs to the window it sits on.
        QWidget* w = active;
        // Climbs from an active dialog through its parents' windows until it reaches a non-dialog
        // or a parentless dialog; a parentless active dialog falls through to the main-window
        // search.
        while (w->parentWidget() && qobject_cast<QDialog*>(w))
            w = w->parentWidget()->window();
        if (!qobject_cast<QDialog*>(w))
            return w;
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible())
            return w;
    return nullptr;
}

void markAsSheet(QWidget* dialog)
{
    dialog->setProperty(sheetProperty, true);
}

QWidget* frontWindow(QWidget* window)
{
    QWidget* modal = QApplication::activeModalWidget();
    // An application-modal widget blocks every window, so it is the front whatever window was
    // passed.
    if (modal && modal->isVisible() && modal->windowModality() == Qt::ApplicationModal)
        return modal;
    QWidget* front = window ? window->window() : nullptr;
    // Sheets stack a few deep at most; the bound only guards against a cycle.
    for (int depth = 0; front && depth < 16; ++depth) {
        QWidget* next = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!isSheetOf(w, front))
                continue;
            // Qt's own modal dialog is the one in front when both are open.
            if (!next || w == modal)
                next = w;
        }
        if (!next)
            break;
        front = next;
    }
    return front;
}

bool blocks(const QWidget* dialog, const QWidget* window)
{
    if (!dialog || !window || !window->isWindow())
        return false;
    // A dialog never blocks itself or any window it is an ancestor of, which covers the dialog's
    // own child windows.
    for (const QWidget* w = window; w; w = w->parentWidget())
        if (w == dialog)
            return false;
    switch (dialog->windowModality()) {
    case Qt::ApplicationModal:
        return true;
    case Qt::WindowModal:
        // Window-modal blocks every window in the same widget tree, found by comparing their
        // topmost ancestors.
        return dialog->parentWidget() && root(window) == root(dialog);
    case Qt::NonModal:
        return dialog->parentWidget() && window == dialog->parentWidget()->window();
    }
    return false;
}

QWidget* modalOver(const QWidget* window)
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->isVisible() && blocks(modal, window) ? modal : nullptr;
}

}  // namespace WindowSheets
