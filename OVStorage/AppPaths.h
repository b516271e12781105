#pragma once

#include <QString>

// The two directories the application works in:
// - the support directory (per user, persistent) holds "sessions.json" and its
//   companion files;
// - the runtime directory (private to the user) holds the askpass socket, ssh
//   control sockets, banner files, the one-copy lock and the X server's files.
struct AppPaths {
    QString supportDirectory;
    QString runtimeDirectory;

    bool operator==(const AppPaths&) const = default;

    // Computed once per process: <data location>/Orvalis (XDG_DATA_HOME honoured)
    // and runtimeDirectoryFor($XDG_RUNTIME_DIR, real uid). The environment variable
    // ORV_RUNTIME_DIR replaces the runtime directory (tests and parallel instances
    // use their own).
    static const AppPaths& standard();

    // The longest runtime directory whose control sockets still fit a socket
    // address (108 bytes with its end): ssh binds "<dir>/cm-xxxxxxxx-x-<40 hex>"
    // plus a 17-character temporary suffix before renaming it into place.
    static constexpr int longestRuntimeDirectory = 35;

    // Where this user's sockets go. Anyone may make /tmp/orv-<uid> before the user
    // does (and then every sign-in fails, or worse), so the desktop's private
    // folder comes first: "orvalis" in `desktopRuntime` ($XDG_RUNTIME_DIR) when
    // that is an absolute path to a real directory owned by `uid` with mode 0700,
    // short enough for the sockets. Otherwise /tmp/orv-<uid>, which prepare()
    // refuses when someone else made it.
    static QString runtimeDirectoryFor(const QString& desktopRuntime, uint uid);

    QString sessionsFile() const;

    // Creates both directories (with missing parents); something other than a
    // directory at the support path fails ("File exists"). Makes sure the runtime
    // directory is a real directory owned by this user with mode 0700. A symbolic
    // link or a directory of another user is refused and left untouched, because
    // another local user could have planted it to receive our sockets. Throws
    // StorageError.
    void prepare() const;
};
