#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// The application's alerts and prompts, and the frame every dialog of it gets.
// Each comes out of here titled with its own title (the desktop's window list
// tells dialogs apart by it), at least as wide as that title needs in a title bar,
// at its final size before it first maps (so it opens centred over its window and
// is never resized under the user), of a size the user cannot change (nothing to
// maximise), and taking the keyboard when it shows, also when the window it
// belongs to becomes active after it (an alert about the library, opened while the
// main window is still being mapped).
namespace Alerts {

// A message box whose texts (names, paths, server messages) are shown as written.
// Window-modal on `parent`; who deletes it is the caller's choice.
QMessageBox* make(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message);

// A notice that stays open beside the work: not modal, and shown without taking
// the keyboard, so typing goes on where it was.
QMessageBox* makeNotice(QWidget* parent, QMessageBox::Icon icon, const QString& title);

// A dialog that asks for something (a name), window-modal on `parent`, with a
// vertical layout the caller fills. Its size is what its content asks for, fixed
// when it shows.
QDialog* makePrompt(QWidget* parent, const QString& title);

// The same for a prompt of its own class, from its constructor: titled, framed,
// window-modal, sized when it shows and taking the keyboard.
void preparePrompt(QDialog* dialog, const QString& title);

// Makes a dialog take the keyboard when it shows, and again whenever a window it
// blocks becomes active while it is the dialog in front (the alerts and prompts
// above do so already).
void claimKeyboard(QDialog* dialog);

// A dialog's title bar: its title and a close button, nothing to minimise or
// maximise in the hints (openbox offers minimise for every dialog whatever they
// say; a dialog of a fixed size gives it nothing to maximise). Call before the
// dialog is first shown, and on a message box after its modality is set (setting
// it gives the box its own window type again).
void frameAsDialog(QWidget* dialog);

// The width a window needs to show `title` whole in a desktop title bar (a bold
// title followed by the application's name, beside a window icon and a close
// button), at most most of the screen.
int widthForTitle(const QString& title, const QWidget* window);

}  // namespace Alerts
