#pragma once

#include <QIcon>

namespace AppIcon {

// The icon theme's "orvalis" icon when the desktop has one (an installed copy, or
// one the user's theme draws), which then stands in for the renderings built into
// the program; otherwise a null icon. The toolkit's theme lookup, which reads the
// whole description of every theme it visits, is asked only when the themes' own
// indexes cannot rule the icon out.
QIcon themed();

// The renderings built into the program, one per size.
QIcon bundled();

// Decodes every rendering for the first window, which hands them all to the
// desktop before it maps; any thread, before the event loop runs. They are let go
// once the loop has run.
void decodeAhead();

}  // namespace AppIcon
