#pragma once

class QWidget;

// Brings a shown detail panel up to date with a freshly built one, so that a
// popover open while samples arrive keeps its scroll position and the text the
// user selected.
namespace PanelRefresh {

// When `fresh` has the same widgets as `shown` (the same rows and columns with
// new figures), copies what `fresh` shows into `shown` and returns true; the
// caller then drops `fresh`. Returns false, changing nothing, when the panel's
// make-up differs (a row came or went).
bool adopt(QWidget* shown, QWidget* fresh);

// For a panel that replaces another of a different make-up: the scroll areas and
// selectable texts `fresh` has in common with `old` (by object name, by text)
// take over their scroll positions and selections. Call it once `fresh` is laid
// out in its place.
void carryViewState(const QWidget* old, QWidget* fresh);

}  // namespace PanelRefresh
