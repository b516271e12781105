#pragma once

class QWidget;

// Where a dialog that belongs to a window goes: as a window-modal sheet on the
// window when it shows no other dialog, else application-modal.
namespace WindowSheets {

// The window dialogs attach to: the preferred one when shown, else the active
// window, else the first visible main window; none when every window is closed.
QWidget* targetWindow(QWidget* preferred);

// Whether the window already shows a modal dialog of its own (a sheet).
bool hasSheet(QWidget* window);

}  // namespace WindowSheets
