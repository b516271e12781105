#pragma once

#include "OVUI/Model/TabEditors.h"
#include "OVUI/Model/UIRequests.h"

#include <QString>

#include <optional>
#include <vector>

// The unsaved text of editor windows that the application had to close without
// asking (SIGTERM or SIGINT: a logout, a service manager's stop). Each text is
// written, as the bytes a save would send, to a new file of its own in a private
// folder of the application's data; a small record says which remote file each
// copy is of, and the next start tells the user once.
namespace KeptEdits {

// "<support directory>/Unsaved edits".
QString folder(const QString& supportDirectory);

// Writes each text to a new file (0600) in the folder (0700), named after the
// remote file's name and the time, and records them. Best effort: a text that
// cannot be written is reported on the standard error, the others are kept.
void keep(const QString& supportDirectory, const std::vector<UnsavedText>& texts);

// What the application says at its start about texts an earlier run kept, with
// their records removed (the copies stay). Nothing when there are none.
std::optional<ErrorMessage> takeNotice(const QString& supportDirectory);

}  // namespace KeptEdits
