#pragma once

#include <functional>

class CodeEditor;
class QMainWindow;

// The menu bar of a remote editor window, as a Linux editor window has one: File
// (Save, Close) and Edit (Undo, Redo, Cut, Copy, Paste, Select All, Find…), each
// with its key shown beside it. The window is no terminal, so the keys are the
// plain editor chords; Save and Close also answer to the application's own
// Ctrl+Shift+S and Ctrl+Shift+W. The titles follow the language.
namespace RemoteEditorMenus {

void install(QMainWindow* window, CodeEditor* editor, std::function<void()> save);

}  // namespace RemoteEditorMenus
