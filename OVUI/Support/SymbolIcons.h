#pragma once

#include <QIcon>
#include <QString>

#include <optional>

// The catalogue of symbol images the views name ("terminal", "folder", "cpu", …).
// Each symbol maps to an icon of the freedesktop icon theme; where the theme has
// no such icon, a small drawn stand-in is used, so a view never shows an empty
// place where a symbol belongs.
namespace SymbolIcons {

// The icon for a symbol name. Unknown names get the drawn stand-in too.
QIcon icon(const QString& symbolName);

// The freedesktop icon names tried for a symbol, in order of preference; empty
// for a name the catalogue does not know.
QStringList themeNames(const QString& symbolName);

// Whether the catalogue knows the symbol name.
bool isKnown(const QString& symbolName);

}  // namespace SymbolIcons
