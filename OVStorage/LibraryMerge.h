#pragma once

#include "OVModels/SessionLibrary.h"

#include <QList>
#include <QString>
#include <QUuid>

// Joins two libraries that grew apart from one version: this copy's, about to be
// written, and what another copy of the application saved to the same file
// meanwhile (a home folder shared by two machines, or a copy with a /tmp of its
// own). Sessions and folders are matched by id:
// - what only one side changed, added or deleted is taken from that side;
// - a record both changed is merged field by field: a field both changed
//   differently keeps this copy's value, the later one, as it is written after
//   the other's;
// - what one side deleted and the other changed is kept, with the change: a
//   deletion costs nothing to repeat, a lost edit cannot be had back.
// Both kinds are reported. Sessions and folders left in a folder the merge removed
// move up to the nearest folder that is still there, as a deletion in one copy
// does; a folder loop made of one move in each copy is broken by putting this
// copy's moved folder at the top level. Nothing else is repaired: what was broken
// in either side stays as it was. Pure and QtCore only.
namespace LibraryMerge {

struct Conflict {
    enum class Kind { session, folder };
    enum class Resolution {
        keptOurs,    // both changed one field of it: this copy's value, saved later, was kept
        keptChanged  // deleted in one copy, changed in the other: kept, changed
    };
    Kind kind = Kind::session;
    QUuid id;
    QString name;  // the kept version's shown name
    Resolution resolution = Resolution::keptOurs;

    bool operator==(const Conflict&) const = default;
};

struct Result {
    SessionLibrary library;
    QList<Conflict> conflicts;
};

// One session or folder as `base` had it, changed since by `ours`, `theirs` or
// both. What only one side changed is that side's; a record both changed is merged
// field by field in its file form (so a field added later is merged too), a field
// both changed differently keeping `ours`, with `conflicted` set. A record that
// cannot be written or read back is taken whole from `ours`, as a conflict.
Session mergeRecord(const Session& base, const Session& ours, const Session& theirs, bool& conflicted);
Folder mergeRecord(const Folder& base, const Folder& ours, const Folder& theirs, bool& conflicted);

// `base`: the version both started from (what this copy last read or wrote);
// `ours`: this copy's library; `theirs`: the other copy's, as found on disk. With
// `ours` unchanged from `base` the result is `theirs`, and the other way round.
Result merge(const SessionLibrary& base, const SessionLibrary& ours, const SessionLibrary& theirs);

// One line per conflict in the user's language, at most `limit` of them and a
// count of the rest.
QString describe(const QList<Conflict>& conflicts, int limit = 10);

}  // namespace LibraryMerge
