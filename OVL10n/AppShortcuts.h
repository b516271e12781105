#pragma once

#include <QKeyCombination>
#include <QList>
#include <QString>
#include <QStringView>

// The application's keyboard shortcuts, in one table. Shown texts name a
// shortcut with the glyphs of the desktop they were written for ("⌘R", "⇧⌘B");
// each entry gives the chords those glyphs stand for here. L10nDisplay renders a
// hint from its entry and the menus build their key sequences from the same
// entry, so a chord changes here and nowhere else. Plain data, any thread.
namespace AppShortcuts {

struct Entry {
    // As texts write it: the modifiers in the order ⌃ ⌥ ⇧ ⌘, then the key in
    // upper case ("⇧⌘N", "⌘↩", "⌘−" with the typographic minus).
    QStringView glyphs;
    // The chord a hint names first, then any other that does the same.
    QList<QKeyCombination> chords;
};

const QList<Entry>& entries();

// The chords of a glyph sequence written as entries are, or none.
QList<QKeyCombination> chords(QStringView glyphs);

// Whether a key press is one of the application's chords, enabled or not. A chord
// the table names with an unshifted symbol also matches that symbol typed with
// Shift (Ctrl+Shift+= gives Ctrl++ on most layouts). Keypad state is ignored.
bool isApplicationChord(Qt::KeyboardModifiers modifiers, int key);

// How a hint names a chord: "Ctrl+Shift+Alt+N", "Ctrl+PgDown", "Alt+1",
// "Ctrl+Shift+Enter", "Ctrl+−".
QString text(QKeyCombination chord);

}  // namespace AppShortcuts
