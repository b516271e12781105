#pragma once

class QWidget;

// Where a dialog that belongs to a window goes: as a window-modal sheet on the
// window when it shows no other dialog, else over the dialog in front of it.
namespace WindowSheets {

// The window dialogs attach to: the preferred one when shown, else the active
// window, else the first visible main window; none when every window is closed.
QWidget* targetWindow(QWidget* preferred);

// Marks a dialog that blocks the window it belongs to by means of its own rather
// than Qt's modality (the session editor, which must see a click behind it) as a
// sheet of that window, as a window-modal dialog is.
void markAsSheet(QWidget* dialog);

// The window in front of `window` that something new for it goes over: its
// sheet, the sheet on that sheet and so on (a file chooser over the session
// editor), or a dialog that blocks the whole application; `window` itself when
// none is open. Without a window, only such a dialog, or none.
QWidget* frontWindow(QWidget* window);

// Whether the dialog keeps input from `window`, as Qt's modality does: every
// window for an application-modal dialog, the windows of its own window's family
// for a window-modal one; never a window of the dialog's own.
bool blocks(const QWidget* dialog, const QWidget* window);

// The modal dialog in front that blocks `window` (a question from ssh over the
// session editor), or none.
QWidget* modalOver(const QWidget* window);

}  // namespace WindowSheets
