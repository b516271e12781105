#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class UnixSocketServer;

// One running copy of the application per user. Two copies would each save
// their own view of the session library over the other's, so a later launch
// hands over to the running copy (which brings its window up) and exits.
//
// Who runs is decided by an flock on "instance.lock" in the private runtime
// folder: the kernel lets it go when its holder ends in any way, so a killed
// copy never blocks the next start. The holder answers later launches on
// "instance.sock" beside it (its own user only), which it makes anew at start
// over anything a killed copy left there, and removes the lock file as it quits
// (a launch that then holds the removed file's lock takes the lock anew at the
// name).
//
// The runtime folder is local to the machine ($XDG_RUNTIME_DIR or /tmp), the
// library in the home folder: a home shared by two machines, or a copy with a
// runtime folder of its own, shares the library without sharing the runtime lock.
// The first copy therefore also holds an flock on "instance.lock" in the data
// folder (on NFS the lock manager sees it from every machine, and lets it go when
// its holder or its machine ends). A copy that finds it held cannot reach the
// other (its socket is in a runtime folder this copy does not see), so it runs
// beside it, says so, and relies on each save merging
// the other copy's changes instead of writing over them (SessionRepository).
class InstanceLock {
public:
    enum class Outcome {
        first,        // this copy runs; the lock is held
        handedOver,   // a running copy took the launch over; exit with status 0
        unanswered,   // a copy holds the lock but never answered; exit with an error
        unavailable,  // the runtime folder or the lock cannot be used; run without the check
    };
    struct Claim {
        Outcome outcome = Outcome::unavailable;
        std::unique_ptr<InstanceLock> lock;  // with `first`
        QString detail;                      // with `unanswered` and `unavailable`
        // With `first`: another copy that does not share this runtime folder uses
        // the data folder (a description), or empty.
        QString sharedDataFolder;
    };

    static constexpr const char* lockName = "instance.lock";
    static constexpr const char* socketName = "instance.sock";
    static constexpr const char* activateRequest = "activate\n";
    static constexpr const char* activatedResponse = "activated\n";

    // Takes the lock, or asks the copy that holds it to come to the front. A copy
    // that holds the lock but does not listen yet (it is starting) is asked again
    // until `patience` runs out; a copy that ends meanwhile leaves the lock to
    // this one. Blocking; called before the application object exists.
    // `dataDirectory` (empty: none) is the folder of the library.
    static Claim claim(const QString& runtimeDirectory, const QString& dataDirectory = {},
                       std::chrono::milliseconds patience = std::chrono::seconds(30));

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Answers later launches: each one calls `activate` on `target`'s thread
    // while `target` lives and listening has not stopped. Throws SocketError.
    void listen(QObject* target, std::function<void()> activate);
    // Later launches wait for the lock from here on (called as the quit begins).
    void stopListening();

    struct Relay;

private:
    InstanceLock(int lockFD, QString lockPath, QString socketPath);

    int m_lockFD;
    QString m_lockPath;
    int m_dataLockFD = -1;
    QString m_socketPath;
    std::shared_ptr<Relay> m_relay;
    std::unique_ptr<UnixSocketServer> m_server;
};
