#pragma once

#include <QString>

namespace PrivateFolder {

// Whether `path` is a folder of this user's that only this user may enter (its
// mode is set to 0700 when it is not), made so when missing and `create` is set.
// A symbolic link, or anything not a folder of ours, in its place is refused
// rather than followed: what goes in such a folder (private text, the only whole
// copy of a file, records that say what may be removed) must not land, or be read,
// elsewhere. Its parent must exist.
bool ensure(const QString& path, bool create);

}  // namespace PrivateFolder
