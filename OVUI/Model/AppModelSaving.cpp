#include "OVUI/Model/AppModel.h"

#include "OVSSH/ControlMasterManager.h"
#include "OVL10n/L10n.h"
#include "OVUI/Model/KeptCopiesNotice.h"
#include "OVUI/Model/KeptEdits.h"
#include "OVUI/Model/SaveJob.h"
#include "OVStorage/StorageError.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVX11/Host/X11WindowHost.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

namespace {

QString notSavedText()
{
    return L("Changes to the session library will not be saved, so that the file is not overwritten.");
}

}  // namespace

void AppModel::start()
{
    if (m_started)
        return;
    m_started = true;  // before anything else: a failed load is never tried again

    AppearanceModes::apply(m_settings.appearance());

    try {
        const SessionRepository::Loaded loaded = m_store->load();
        setLibrary(loaded.library);
        // The file could not be read nor kept aside, though its backup could:
        // the sessions show, but writing them would destroy the file.
        m_savesHeldBack = loaded.mustNotSave;
        if (loaded.notice) {
            setErrorMessage(ErrorMessage(
                [fromBackup = loaded.fromBackup] {
                    return fromBackup ? L("Sessions were loaded from the backup") : L("Could not load sessions");
                },
                [notice = loaded.notice, heldBack = m_savesHeldBack] {
                    return heldBack ? wordedNow(notice) + QStringLiteral("\n\n") + notSavedText() : wordedNow(notice);
                }));
        }
    } catch (const SessionRepository::LoadError& error) {
        // An undecodable file may be replaced once a copy of it exists; without
        // one, writing the empty library would destroy the only copy.
        m_savesHeldBack = !error.copyPath().has_value();
        setErrorMessage(ErrorMessage([] { return L("Could not load sessions"); },
                                     [error = std::current_exception(), heldBack = m_savesHeldBack] {
                                         const QString why = describeError(error);
                                         return heldBack ? why + QStringLiteral("\n\n") + notSavedText() : why;
                                     }));
    } catch (const OVError&) {
        // The file exists but could not be read: nothing of it is in memory.
        m_savesHeldBack = true;
        setErrorMessage(ErrorMessage([] { return L("Could not load sessions"); },
                                     [error = std::current_exception()] {
                                         return describeError(error) + QStringLiteral("\n\n") + notSavedText();
                                     }));
    }

    // What an earlier run left, said at once, each after what is already showing:
    // writes over remote files it left unfinished (those files may be incomplete),
    // and the unsaved edits it kept when it was ended without asking.
    for (std::optional<ErrorMessage> notice : {interruptedWritesNotice(), KeptEdits::takeNotice(m_paths)}) {
        if (!notice)
            continue;
        if (m_errorMessage)
            notice = ErrorMessage([first = *m_errorMessage] { return first.title(); },
                                  [first = *m_errorMessage, next = *notice] {
                                      return first.message() + QStringLiteral("\n\n") + next.title()
                                             + QStringLiteral("\n") + next.message();
                                  });
        setErrorMessage(*notice);
    }

    // Another copy of the application may save to the same file (a home folder
    // shared by two machines): what it saves shows here too.
    if (!m_savesHeldBack && m_libraryCheckInterval.count() > 0) {
        m_libraryCheck.setInterval(m_libraryCheckInterval);
        connect(&m_libraryCheck, &QTimer::timeout, this, qOverload<>(&AppModel::checkLibraryFile));
        m_libraryCheck.start();
    }
}

void AppModel::keepUnsavedEdits()
{
    KeptEdits::keep(m_paths, m_workspace.unsavedTexts());
}

void AppModel::checkLibraryFile()
{
    // A save under way merges what is on disk itself.
    if (!m_started || m_shutDown || m_savesHeldBack || m_checkingLibrary || isSaving())
        return;
    m_checkingLibrary = true;
    QCoro::Task<void> running = checkLibraryFile(QPointer<AppModel>(this), m_store);
    Q_UNUSED(running);
}

QCoro::Task<void> AppModel::checkLibraryFile(QPointer<AppModel> model, std::shared_ptr<LibraryStore> store)
{
    // The file may sit on a network folder: never read it on this thread.
    std::optional<SessionRepository::OutsideChange> change;
    try {
        // A named task: GCC 12 mishandles a lambda temporary inside co_await.
        auto reading = WorkerPool::run([store] { return store->outsideChange(); });
        change = co_await std::move(reading);
    } catch (...) {
        change.reset();
    }
    if (!model)
        co_return;
    model->m_checkingLibrary = false;
    // A save that began meanwhile snapshots the library without this change; it
    // merges the change from the file itself.
    if (!change || model->m_shutDown || model->isSaving() || !store->adopt(*change))
        co_return;
    model->takeInLibrary(change->base, change->library, {});
}

void AppModel::takeInLibrary(const SessionLibrary& base, const SessionLibrary& theirs,
                             QList<LibraryMerge::Conflict> conflicts)
{
    // Edits made here since `base` (while the file was written, or a save that
    // failed) stay on top of what the other copy saved.
    LibraryMerge::Result merged = LibraryMerge::merge(base, m_library, theirs);
    setLibrary(merged.library);
    conflicts += merged.conflicts;
    if (!conflicts.isEmpty())
        setErrorMessage(ErrorMessage([] { return L("Sessions changed in another copy of Orvalis"); },
                                     [conflicts] { return LibraryMerge::describe(conflicts); }));
}

bool AppModel::isSaving() const
{
    return m_saveTask && !m_saveTask->isFinished();
}

void AppModel::scheduleSave()
{
    if (m_shutDown)
        return;
    if (m_savesHeldBack) {
        m_libraryUnsaved = true;
        return;
    }
    std::shared_ptr<SaveJob> previous = m_saveTask;
    if (previous)
        previous->cancel();
    auto job = std::make_shared<SaveJob>();
    m_saveTask = job;
    QCoro::Task<void> running = debouncedSave(QPointer<AppModel>(this), job, previous, m_library, m_store);
    Q_UNUSED(running);  // runs on by itself; the job tells when it is done
}

QCoro::Task<void> AppModel::debouncedSave(QPointer<AppModel> model, std::shared_ptr<SaveJob> job,
                                          std::shared_ptr<SaveJob> previous, SessionLibrary snapshot,
                                          std::shared_ptr<LibraryStore> store)
{
    // Writes never overlap and end in the order they were scheduled.
    if (previous && !previous->isFinished()) {
        auto previousDone = qCoro(previous.get(), &SaveJob::finished);
        co_await previousDone;
    }
    previous.reset();

    if (!job->isCancelled() && model) {
        job->arm(model->m_saveDelay);
        auto woken = qCoro(job.get(), &SaveJob::wake);
        co_await woken;
    }
    if (job->isCancelled() || !model) {
        job->markFinished();
        co_return;
    }
    // The library as it is now: what another copy saved may have been taken in
    // since the save was scheduled, and must not be written over.
    snapshot = model->m_library;

    auto failure = std::make_shared<std::exception_ptr>();
    auto saved = std::make_shared<std::optional<SessionRepository::Saved>>();
    QFuture<void> write = WorkerPool::start([store, snapshot, failure, saved] {
        try {
            *saved = store->save(snapshot);
        } catch (...) {
            *failure = std::current_exception();
        }
    });
    model->m_runningWrite = write;
    co_await write;

    if (model) {
        // Each snapshot is the whole library: the newest write decides.
        model->m_libraryUnsaved = bool(*failure);
        if (*failure)
            model->reportSaveFailure(*failure);
        else if (*saved && ((*saved)->library != snapshot || !(*saved)->conflicts.isEmpty()))
            model->takeInLibrary(snapshot, (*saved)->library, (*saved)->conflicts);
        // The file was broken on disk and is replaced: say where its copy is.
        if (*saved && (*saved)->notice)
            model->setErrorMessage(ErrorMessage([] { return L("Could not load sessions"); },
                                                [notice = (*saved)->notice] { return wordedNow(notice); }));
    }
    job->markFinished();
}

void AppModel::reportSaveFailure(std::exception_ptr failure)
{
    setErrorMessage(
        ErrorMessage([] { return L("Could not save sessions"); }, [failure] { return describeError(failure); }));
}

void AppModel::removePasswordsOfDeletedSessions(const SessionLibrary& written)
{
    // A session deleted here and changed in another copy is kept by the merge
    // (a lost edit cannot be had back); its password must stay with it. Until
    // this copy's last save nothing tells that no other copy will still do so.
    for (const QUuid& id : std::as_const(m_passwordsOfDeletedSessions)) {
        if (written.session(id))
            continue;
        try {
            m_keychain.deletePassword(KeychainStore::sessionAccount(id));
        } catch (const OVError&) {
            // The session is gone either way; a stray keyring item harms nobody.
        }
    }
    m_passwordsOfDeletedSessions.clear();
}

void AppModel::waitForRunningWrite()
{
    if (m_runningWrite.isValid() && !m_runningWrite.isFinished())
        m_runningWrite.waitForFinished();
}

namespace {

// Work that ends through queued events at quit: deliver them while it runs, for at
// most the given time.
void deliverEventsWhile(const std::function<bool()>& running, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (running() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

void AppModel::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_libraryCheck.stop();

    // A pending save never writes; one already writing is waited for, so its older
    // snapshot cannot land after the final save below.
    if (m_saveTask)
        m_saveTask->cancel();
    waitForRunningWrite();
    // The cancelled save resumes through queued events only; deliver them, or its
    // suspended chain is still waiting when the process exits.
    deliverEventsWhile([this] { return isSaving() || m_checkingLibrary; }, 500);
    // A model that never started never loaded the library: what it holds is not the
    // user's library, and writing it would replace the file with an empty one.
    if (m_started && !m_savesHeldBack) {
        try {
            const SessionRepository::Saved saved = m_store->save(m_library);
            m_libraryUnsaved = false;
            removePasswordsOfDeletedSessions(saved.library);
        } catch (...) {
            // Quitting goes on; there is nobody left to tell. A deletion that
            // may not be in the file keeps its session's password.
        }
    }

    // Closed, not dropped: the tabs stay in the list until the process ends.
    m_workspace.closeAllForShutdown();
    endBackgroundWork();
    ControlMasterManager::closeAll(m_paths.runtimeDirectory, m_usedSocketPrefixes, m_launcher.builder.sshPath);
}
