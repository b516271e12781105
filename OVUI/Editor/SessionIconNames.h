#pragma once

#include <QString>

// The names the icon picker shows for the symbols a session can carry, in the
// interface language. A symbol this build does not offer (from a newer
// version, or written by hand) is called "Other", never by its internal name.
namespace SessionIconNames {

QString title(const QString& symbol);

}  // namespace SessionIconNames
