#pragma once

#include "tests/support/EventLoopWait.h"
#include "tests/support/IsolatedAppModel.h"

#include "OVUI/Model/AppModel.h"
#include "OVUI/Model/LibraryStore.h"
#include "OVUI/Model/SidebarState.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

Session makeSession(const QString& name, const QString& host = QStringLiteral("example.org"));
// A session named `name` that signs in to the harness's sshd with `key` (the
// harness's own when empty), isolated from the machine's own ssh configuration,
// saved in `model`'s library once `adjust` has set anything else.
Session saveHarnessSession(AppModel& model, const QString& name, const QString& key = {},
                           const std::function<void(Session&)>& adjust = {});

// The real repository underneath, with a record of every write and ways to make
// loading or saving fail, or a write hang until released.
class RecordingStore : public LibraryStore {
public:
    explicit RecordingStore(const QString& file) : m_inner(SessionRepository(file)) {}

    SessionRepository::Loaded load() override;
    SessionRepository::Saved save(const SessionLibrary& library) override;
    std::optional<SessionRepository::OutsideChange> outsideChange() override { return m_inner.outsideChange(); }
    bool adopt(const SessionRepository::OutsideChange& change) override { return m_inner.adopt(change); }

    void failLoadWith(std::function<void()> thrower) { m_loadFailure = std::move(thrower); }
    void failSavesWith(std::optional<QString> description);
    // While closed, every write waits inside save() until open() is called.
    void close();
    void open();

    int writes() const;
    QList<SessionLibrary> written() const;
    // "begin"/"end" marks of every write, in the order they happened.
    QStringList events() const;
    bool isWriting() const;

private:
    RepositoryLibraryStore m_inner;
    std::function<void()> m_loadFailure;
    mutable std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_closed = false;
    int m_writing = 0;
    std::optional<QString> m_saveFailure;
    QList<SessionLibrary> m_written;
    QStringList m_events;
};

// A model over the isolated folders, defaults file and in-memory keyring, with a
// recording store underneath.
class AppModelTest : public ::testing::Test, protected IsolatedAppModel {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the model (again) over the same files.
    AppModel& makeModel(AppModel::Services extra = {});
    void dropModel();
    QString sessionsFile() const { return supportDirectory() + QStringLiteral("/sessions.json"); }
    // A session and a folder already in the model's library (saved through the
    // model's own edits).
    Session addSession(const QString& name, std::optional<QUuid> folder = std::nullopt);
    Folder addFolder(const QString& name, std::optional<QUuid> parent = std::nullopt);
    void settle();

    // What a window's sidebar would keep: the selection the library edits set.
    SidebarState sidebarState;
    std::shared_ptr<RecordingStore> m_store;
    std::unique_ptr<AppModel> m_model;
};
