#pragma once

#include <QString>

// The two directories the application works in:
// - the support directory (per user, persistent) holds "sessions.json" and its
//   companion files;
// - the runtime directory (private, under /tmp) holds the askpass socket, ssh
//   control sockets, banner files and the X server's files.
struct AppPaths {
    QString supportDirectory;
    QString runtimeDirectory;

    bool operator==(const AppPaths&) const = default;

    // Computed once per process: <data location>/Orvalis (XDG_DATA_HOME honoured)
    // and /tmp/orv-<real uid>. The environment variable ORV_RUNTIME_DIR replaces
    // the runtime directory (tests and parallel instances use their own).
    static const AppPaths& standard();

    QString sessionsFile() const;

    // Creates both directories (with missing parents); something other than a
    // directory at the support path fails ("File exists"). Makes sure the runtime
    // directory is a real directory owned by this user with mode 0700. A symbolic
    // link or a directory of another user is refused and left untouched, because
    // another local user could have planted it to receive our sockets. Throws
    // StorageError.
    void prepare() const;
};
