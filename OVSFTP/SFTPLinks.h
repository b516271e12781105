#pragma once

#include "OVSFTP/SFTPClient.h"

#include <QString>

#include <optional>

// Symbolic links on the server, read as they stand. Blocking like the client's
// operations: run on the worker pool.
namespace SFTPLinks {

// What the link at `path` holds, as the server reports it (READLINK): not
// resolved, perhaps relative, perhaps leading nowhere. Outside text: shown only
// through ByteNames::display.
QString target(SFTPClient& client, const QString& path, const SFTPWait& wait = {});

// A link's target as the server sent it, made harmless to show and cut short, as
// every question about a link names it: a server may send a packet's worth.
QString shownTarget(const QString& target);

// What stands at a path before it is written: the path itself (LSTAT), what a
// link there holds (READLINK) and what the path leads to (STAT through a link).
struct Look {
    // The path itself; nothing when the server says the name is gone.
    std::optional<SFTPAttributes> path;
    // What the path leads to: the path's own attributes when it is no link;
    // nothing when it is gone, or a link whose target does not exist.
    std::optional<SFTPAttributes> file;
    // What a link at the path holds; nothing when the path is no link.
    std::optional<QString> linkTarget;

    bool isGone() const { return !path; }
    bool isLink() const { return path && path->isSymlink(); }
    // A link to a name that does not exist: writing through it makes a new file
    // where it leads.
    bool leadsNowhere() const { return isLink() && !file; }
    bool operator==(const Look&) const = default;
};

// Looks at `path` without following it first. Only two answers count as "not
// there": LSTAT's no-such-file (the name is gone) and, for a link, STAT's
// no-such-file (the link leads nowhere). Every other failed request is thrown
// (SFTPError), so a look that failed is never taken for "nothing changed"; a
// link's READLINK must succeed too, so a question about a link can always name
// its target.
Look look(SFTPClient& client, const QString& path, const SFTPWait& wait = {});

}  // namespace SFTPLinks
