#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// The application's alerts, and the frame every dialog of it gets.
namespace Alerts {

// A message box titled with its own title (the desktop's window list tells
// dialogs apart by it), whose texts (names, paths, server messages) are shown as
// written, framed as a dialog and at least as wide as its title needs in the
// title bar. Window-modal on `parent`; who deletes it is the caller's choice.
QMessageBox* make(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message);

// A dialog's title bar: its title and a close button, nothing to minimise or
// maximise. Call before the dialog is first shown, and on a message box after its
// modality is set (setting it gives the box its own window type again).
void frameAsDialog(QWidget* dialog);

// The width a window needs to show `title` whole in a desktop title bar (a bold
// title followed by the application's name, beside a window icon and a close
// button), at most most of the screen.
int widthForTitle(const QString& title, const QWidget* window);

}  // namespace Alerts
