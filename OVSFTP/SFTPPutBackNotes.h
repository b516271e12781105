#pragma once

// The texts a put back (SFTPPutBack) leaves for the user: where a copy is kept,
// where the versions it wrote over went, and what a put back that stopped left.
// Each is worded when shown, so a notice or a row still up follows a switch of
// the language. For OVSFTP's own files only.

#include "OVPlatform/Core/OVError.h"
#include "OVSFTP/SFTPInPlaceParts.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <QString>

#include <vector>

namespace SFTPPutBackNotes {

// A remote file's name as the texts show it.
QString shownName(const QString& path);

// Where the copy is, as the texts about it say, worded now.
QString whereKept(const SFTPKeptCopies::Entry& copy);

// Only where a copy is: what a text worded later needs of its record.
SFTPKeptCopies::Entry placeOf(const SFTPKeptCopies::Entry& copy);

// A copy of a version a put back wrote over, once it is the user's: where it is
// now, and whether it is still under its hidden name.
struct HandedOver {
    SFTPKeptCopies::Entry place;
    bool hiddenStill = false;
};

// What ends a put back (or Keep) that left copies of what it replaced: where each
// is; none when nothing was kept. `shown` names the file they were versions of
// (through a link, its target).
SharedWording keptVersionsNote(const QString& shown, const std::vector<HandedOver>& kept);

// What a put back that stopped before it ended left: the file may be neither
// version, where the copy of its original is still kept (unless it was found
// changed), and the copies it made of what it was writing over.
SharedWording stoppedNote(const SFTPKeptCopies::Entry& entry, const std::vector<SFTPInPlaceParts::KeptCopy>& replaced);

}  // namespace SFTPPutBackNotes
