#pragma once

#include "OVL10n/AppLanguage.h"

#include <QString>

// Shown texts are written with the shortcut glyphs and product names of the
// desktop they were first designed for. These functions render them for this
// one: "⌘R" becomes "Ctrl+Shift+R" (a terminal keeps the plain Ctrl chords for
// itself), "this Mac" becomes "this computer". L and LN apply them to every text
// they return; call them directly for texts shown without L, such as key hints.
namespace L10nDisplay {

// Replaces shortcut glyph sequences (⌃ ⌥ ⇧ ⌘ followed by a key, or ↩ alone)
// with this platform's key names. The application's shortcuts are named by their
// chord in AppShortcuts' table (⌘W → Ctrl+Shift+W, ⇧⌘N → Ctrl+Shift+Alt+N,
// ⇧⌘] → Ctrl+PgDown, ⌘1 → Alt+1, ⌘− → Ctrl+−); other ⌘ chords become
// Ctrl+Shift+… (with Alt for ⌥), ⌘-click → Ctrl+click, ↩ → Enter.
// In a text about X11 windows, ⌘ is the Super key those windows receive.
QString shortcuts(const QString& text);

// Rewords names of the other desktop's products in a text of the given language
// ("this Mac" → "this computer", "Finder" → "the file manager", "Keychain" →
// "keyring", "macOS" → "the system", "Retina" → "HiDPI").
QString productNames(const QString& text, AppLanguage language);

// Both of the above: what every text shown through L and LN gets.
QString forThisPlatform(const QString& text, AppLanguage language);

}  // namespace L10nDisplay
