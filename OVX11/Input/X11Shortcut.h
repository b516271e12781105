#pragma once

// What a Super-key shortcut means in an X window. Ordinary programs copy and
// paste with Control+key, terminal emulators with Control+Shift+key, and the
// classic terminals through the PRIMARY selection and Shift+Insert.

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

enum class X11ShortcutStyle { standard = 0, terminal = 1, selectionTerminal = 2 };

enum class X11ShortcutAction {
    controlChord,       // offer the clipboard as CLIPBOARD, then Control + the key
    controlShiftChord,  // offer the clipboard, then Control + Shift + the key
    copyPrimary,        // copy the PRIMARY selection to the clipboard
    pasteShiftInsert,   // offer the clipboard as CLIPBOARD and PRIMARY, then Shift + Insert
    swallow,            // nothing
};

// Edit-menu commands routed to an X window, each with the Latin letter that
// stands for it.
enum class X11EditCommand { undo, cut, copy, paste, selectAll };

namespace X11Shortcut {

// From the two parts of WM_CLASS, compared in lower case; the classic terminals
// are looked for first.
X11ShortcutStyle style(const std::optional<QString>& instanceName, const std::optional<QString>& className);
// From the raw WM_CLASS property: instance and class, each ended by a NUL. An
// absent or empty property is a standard window.
X11ShortcutStyle styleFromWMClass(QByteArrayView property);

// Nothing lets the shortcut go to the application's own menus.
std::optional<X11ShortcutAction> action(uint32_t keysym, X11ShortcutStyle style);

uint32_t keysym(X11EditCommand command);

}  // namespace X11Shortcut
