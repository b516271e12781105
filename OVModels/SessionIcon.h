#pragma once

#include <QString>
#include <QStringList>

// Names of the symbols offered for a session (mapped to themed icons by the UI).
// A session may hold any other name; it is kept as it is.
namespace SessionIcon {

// The icon shown when a session has none: "terminal".
const QString& defaultName();
// The sixteen names offered in the session editor, in order.
const QStringList& all();

}  // namespace SessionIcon
