#pragma once

#include <QIcon>

namespace AppIcon {

// The application icon: the icon theme's "orvalis" when the desktop has it (an
// installed copy, or one the user's theme draws), otherwise the renderings
// built into the program.
QIcon load();

// The renderings built into the program, one per size.
QIcon bundled();

// Decodes every rendering for the first window, which hands them all to the
// desktop when it is made; any thread, before the event loop runs. They are let
// go once the loop has run.
void decodeAhead();

}  // namespace AppIcon
