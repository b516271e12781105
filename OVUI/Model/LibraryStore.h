#pragma once

#include "OVModels/SessionLibrary.h"
#include "OVStorage/SessionRepository.h"

#include <memory>
#include <optional>

// Where the root model loads and saves the library. load() runs on the main
// thread; save() and outsideChange() on a worker thread while the main thread goes
// on, so what an implementation keeps between calls (the version it last read or
// wrote) is guarded by its own lock.
class LibraryStore {
public:
    virtual ~LibraryStore() = default;
    virtual SessionRepository::Loaded load() = 0;
    // Returns the library as written: with what another copy saved meanwhile.
    virtual SessionRepository::Saved save(const SessionLibrary& library) = 0;
    // What another copy saved since the last load or save, and taking it as read.
    virtual std::optional<SessionRepository::OutsideChange> outsideChange() { return std::nullopt; }
    virtual bool adopt(const SessionRepository::OutsideChange&) { return false; }
};

// "sessions.json" through the session repository.
class RepositoryLibraryStore : public LibraryStore {
public:
    explicit RepositoryLibraryStore(SessionRepository repository) : m_repository(std::move(repository)) {}

    const SessionRepository& repository() const { return m_repository; }
    SessionRepository::Loaded load() override { return m_repository.open(); }
    SessionRepository::Saved save(const SessionLibrary& library) override { return m_repository.save(library); }
    std::optional<SessionRepository::OutsideChange> outsideChange() override { return m_repository.outsideChange(); }
    bool adopt(const SessionRepository::OutsideChange& change) override { return m_repository.adopt(change); }

private:
    const SessionRepository m_repository;
};
