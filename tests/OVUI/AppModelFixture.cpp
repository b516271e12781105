/*
 * Provides the shared helpers for the model tests: builders of sessions, a store that records each
 * write and can fail or hold it, and the fixture that builds an AppModel over isolated files.
 * SetUp makes one RecordingStore per test, and makeModel hands it to every model it builds unless
 * the caller passes its own store, so writes from successive models land in the same record and
 * file. save() keeps its bookkeeping under m_lock but runs the inner save unlocked, so tests can
 * read events() or isWriting() while a write is under way. TearDown reopens the store before
 * dropping the model, because dropping first waits for saves to end.
 */
#include "tests/OVUI/AppModelFixture.h"

#include "OVPlatform/Core/OVError.h"
#include "OVSSH/ShellWords.h"
#include "tests/support/TestHarness.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdlib>

Session makeSession(const QString& name, const QString& host)
{
    Session session;
    session.id = QUuid::createUuid();
    session.name = name;
    session.host = host;
    session.createdAt = QDateTime::currentDateTimeUtc();
    return session;
}

Session saveHarnessSession(AppModel& model, const QString& name, const QString& key,
                           const std::function<void(Session&)>& adjust)
{
    // The harness's host, port, user and key replace the defaults, and the extra options point ssh
    // at the harness's config and known-hosts files, joined as one shell-quoted string.
    Session s = makeSession(name, TestHarness::sshHost());
    s.port = TestHarness::sshPort();
    s.user = TestHarness::sshUser();
    s.auth = AuthMethod::publicKey(key.isEmpty() ? TestHarness::sshKey() : key);
    s.extraOptions = ShellWords::join({QStringLiteral("-F"), TestHarness::sshConfig(), QStringLiteral("-o"),
                                       QStringLiteral("UserKnownHostsFile=") + TestHarness::knownHosts()});
    // adjust runs before the upsert, so whatever it changes is what the model saves.
    if (adjust)
        adjust(s);
    // The library is copied, edited and set back whole, so the model sees the edit as a single
    // change.
    SessionLibrary library = model.library();
    library.upsert(s);
    model.setLibrary(library);
    return s;
}

SessionRepository::Loaded RecordingStore::load()
{
    // A set thrower runs before the real load, so a test makes loading fail with whatever it
    // throws.
    if (m_loadFailure)
        m_loadFailure();
    return m_inner.load();
}

SessionRepository::Saved RecordingStore::save(const SessionLibrary& library)
{
    std::optional<SessionRepository::Saved> saved;
    std::unique_lock lock(m_lock);
    m_events.append(QStringLiteral("begin"));
    // The count goes up before the wait, so isWriting() is true even while close() holds this
    // write back.
    ++m_writing;
    m_opened.wait(lock, [this] { return !m_closed; });
    // The failure is read only after the wait, so failSavesWith() called while the write was held
    // still applies to it.
    std::optional<QString> failure = m_saveFailure;
    if (!failure) {
        // The real write runs unlocked, and the lock is taken back before any shared member is
        // touched.
        lock.unlock();
        try {
            saved = m_inner.save(library);
        } catch (...) {
            lock.lock();
            --m_writing;
            m_events.append(QStringLiteral("end"));
            throw;
        }
        lock.lock();
        // Only writes that reached the file are recorded; an injected failure adds "end" and
        // nothing to m_written.
        m_written.append(library);
    }
    --m_writing;
    m_events.append(QStringLiteral("end"));
    // An injected failure never calls the inner save, so the file keeps what it had before.
    if (failure)
        throw OVError(*failure);
    return *saved;
}

void RecordingStore::failSavesWith(std::optional<QString> description)
{
    std::lock_guard lock(m_lock);
    m_saveFailure = std::move(description);
}

void RecordingStore::close()
{
    std::lock_guard lock(m_lock);
    m_closed = true;
}

void RecordingStore::open()
{
    {
        std::lock_guard lock(m_lock);
        m_closed = false;
    }
    // Waiters are woken after the lock is released and each rechecks m_closed under the lock.
    m_opened.notify_all();
}

int RecordingStore::writes() const
{
    std::lock_guard lock(m_lock);
    return int(m_written.size());
}

QList<SessionLibrary> RecordingStore::written() const
{
    std::lock_guard lock(m_lock);
    return m_written;
}

QStringList RecordingStore::events() const
{
    std::lock_guard lock(m_lock);
    return m_events;
}

bool RecordingStore::isWriting() const
{
    std::lock_guard lock(m_lock);
    return m_writing > 0;
}

void AppModelTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_store = std::make_shared<RecordingStore>(sessionsFile());
}

void AppModelTest::TearDown()
{
    // A store a test left closed would hold a save that dropModel's settle then waits for.
    if (m_store)
        m_store->open();
    dropModel();
}

AppModel& AppModelTest::makeModel(AppModel::Services extra)
{
    dropModel();
    AppModel::Services services = isolatedServices(std::move(extra));
    // A store passed in extra wins; otherwise the shared recording store, so a model made again
    // reads what the previous one wrote.
    if (!services.store)
        services.store = m_store;
    // Only a delay of exactly 400 ms becomes 150 ms, shortening the tests' waits; any other value
    // stays.
    if (services.saveDelay == std::chrono::milliseconds(400))
        services.saveDelay = std::chrono::milliseconds(150);
    m_model = std::make_unique<AppModel>(isolatedPaths(), QStringLiteral("/opt/orvalis/orv-askpass"), services);
    return *m_model;
}

void AppModelTest::settle()
{
    if (m_model) {
        EXPECT_TRUE(waitUntil([this] { return !m_model->isSaving() && !m_model->isCheckingLibrary(); }));
    }
}

void AppModelTest::dropModel()
{
    if (!m_model)
        return;
    // The model is destroyed only once its saves and library checks have ended.
    settle();
    m_model.reset();
}

Session AppModelTest::addSession(const QString& name, std::optional<QUuid> folder)
{
    Session session = makeSession(name);
    SessionLibrary library = m_model->library();
    // The folder id is set as given, without checking that such a folder exists.
    session.folderID = folder;
    library.upsert(session);
    m_model->setLibrary(library);
    return session;
}

Folder AppModelTest::addFolder(const QString& name, std::optional<QUuid> parent)
{
    const Folder folder{QUuid::createUuid(), name, parent};
    SessionLibrary library = m_model->library();
    library.upsert(folder);
    m_model->setLibrary(library);
    return folder;
}
