#include "OVUI/Support/WindowSheets.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>

namespace WindowSheets {

QWidget* targetWindow(QWidget* preferred)
{
    if (preferred && preferred->isVisible())
        return preferred->window();
    if (QWidget* active = QApplication::activeWindow()) {
        // A dialog of ours that is active belongs to the window it sits on.
        QWidget* w = active;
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

bool hasSheet(QWidget* window)
{
    if (!window)
        return false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && w->isModal() && w->parentWidget() && w->parentWidget()->window() == window)
            return true;
    return QApplication::activeModalWidget() != nullptr;
}

}  // namespace WindowSheets
