#pragma once

#include "OVStorage/AppPaths.h"
#include "OVUI/Model/TabEditors.h"
#include "OVUI/Model/UIRequests.h"

#include <QString>

#include <optional>
#include <vector>

// The unsaved text of editor windows that the application had to close without
// asking (SIGTERM or SIGINT: a logout, a service manager's stop). Each text is
// written, as the bytes a save would send, to a new file of its own in a private
// folder; a small record says which remote file each copy is of, and the next
// start tells the user once.
//
// The text goes to the data folder's "Unsaved edits"; when that cannot take it (a
// full disk, a folder that cannot be made) to the runtime folder's, which on a
// desktop lives in memory and so takes it when the disk is full (but is emptied at
// a logout or a restart, which the notice says). A text neither can take is lost:
// its record, a few hundred bytes, says so and names the remote file, in the first
// of the two records folders that takes it, so the next start tells the user
// either way; when not even that fits, by the name of an empty file, which a full
// disk still takes. Only when that fails too is the loss told on the standard
// error alone.
namespace KeptEdits {

// "<directory>/Unsaved edits".
QString folder(const QString& directory);

// Keeps each text in a new file (0600) in the first folder (0700, checked as the
// runtime folder is: no link, the user's own) that takes it, named after the
// remote file's name and the time, and records them.
void keep(const AppPaths& paths, const std::vector<UnsavedText>& texts);

// What the application says at its start about texts an earlier run kept or
// lost, with their records removed (the copies stay). Nothing when there are none.
std::optional<ErrorMessage> takeNotice(const AppPaths& paths);

}  // namespace KeptEdits
