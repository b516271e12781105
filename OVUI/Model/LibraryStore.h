#pragma once

#include "OVModels/SessionLibrary.h"
#include "OVStorage/SessionRepository.h"

#include <memory>

// Where the root model loads and saves the library. save() runs on a worker
// thread while the main thread goes on, so implementations keep no mutable state
// shared with load().
class LibraryStore {
public:
    virtual ~LibraryStore() = default;
    virtual SessionLibrary load() = 0;
    virtual void save(const SessionLibrary& library) = 0;
};

// "sessions.json" through the session repository.
class RepositoryLibraryStore : public LibraryStore {
public:
    explicit RepositoryLibraryStore(SessionRepository repository) : m_repository(std::move(repository)) {}

    const SessionRepository& repository() const { return m_repository; }
    SessionLibrary load() override { return m_repository.load(); }
    void save(const SessionLibrary& library) override { m_repository.save(library); }

private:
    const SessionRepository m_repository;
};
