// Making folders and empty files, renaming and deleting remote entries.

#include "OVFiles/FileBrowserModel.h"

#include "OVFiles/BrowserTaskCount.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/TextTrim.h"
#include "OVPlatform/Core/WorkerPool.h"

namespace {

// Whether an entry differs from what its listing said of it: its kind, its size, or
// its modification time (a folder's changes as entries come and go in it). What
// the listing did not say is not compared.
bool changedSinceListed(const SFTPAttributes& now, const SFTPAttributes& listed)
{
    const auto differ = [](const auto& a, const auto& b) { return b && a != b; };
    const auto kind = [](const SFTPAttributes& attributes) {
        return attributes.permissions ? std::optional<uint32_t>(*attributes.permissions & 0170000) : std::nullopt;
    };
    return differ(kind(now), kind(listed)) || differ(now.size, listed.size)
           || differ(now.modificationTime, listed.modificationTime);
}

}  // namespace

void FileBrowserModel::requestNewFolder(const std::optional<QString>& folder)
{
    setNameRequest(FileNameRequest{QUuid::createUuid(), FileNameRequest::NewFolder{folder.value_or(m_currentPath)},
                                   L(QStringLiteral("New Folder"))});
}

void FileBrowserModel::requestNewFile(const std::optional<QString>& folder)
{
    setNameRequest(FileNameRequest{QUuid::createUuid(), FileNameRequest::NewFile{folder.value_or(m_currentPath)},
                                   QStringLiteral("untitled.txt")});
}

void FileBrowserModel::requestRename(const SFTPFileInfo& entry)
{
    setNameRequest(FileNameRequest{QUuid::createUuid(), FileNameRequest::Rename{entry.path}, entry.name});
}

void FileBrowserModel::requestDelete(const QList<SFTPFileInfo>& entries)
{
    if (entries.isEmpty())
        return;
    setDeleteRequest(FileDeleteRequest{QUuid::createUuid(), entries});
}

void FileBrowserModel::commitName(const FileNameRequest& request)
{
    const QString name = TextTrim::whiteSpaceAndLineBreaks(request.name);
    // One path component and nothing else: a "/" would reach into another folder,
    // "." and ".." name folders that exist already, NUL ends the name early.
    if (!SFTPClient::isSafeLocalName(name)) {
        setErrorText(LLater(QStringLiteral("“%@” is not a valid name."), ByteNames::display(name)));
        return;
    }
    if (!m_client)
        return;
    QCoro::Task<void> running = nameTask(Self(this), request, m_client, name, userRequestWait());
    Q_UNUSED(running);  // runs on by itself; it checks the model after every await
}

QCoro::Task<void> FileBrowserModel::nameTask(Self self, FileNameRequest request, std::shared_ptr<SFTPClient> client,
                                             QString name, SFTPWait wait)
{
    BrowserTaskCount counted;
    const RequestRunning running(self);
    std::exception_ptr failure;

    if (const auto* rename = std::get_if<FileNameRequest::Rename>(&request.kind)) {
        const QString from = rename->path;
        const QString to = SFTPClient::join(SFTPClient::parent(from), name);
        if (to == from)
            co_return;
        bool exists = false;
        try {
            auto checking = WorkerPool::run([client, to, wait] { return client->exists(to, wait); });
            exists = co_await std::move(checking);
            if (!exists) {
                // An entry made at the new name after the look was never seen by the
                // user: the rename refuses to replace it rather than trusting the look.
                auto renaming = WorkerPool::run([client, from, to, wait] {
                    try {
                        client->renameWithoutReplacing(from, to, wait);
                        return false;
                    } catch (const SFTPError& error) {
                        if (error.status != SFTPStatus::failure)
                            throw;
                        // Refused: a look tells a taken name from another reason.
                        bool taken = false;
                        try {
                            taken = client->exists(to, wait);
                        } catch (const SFTPError&) {
                        }
                        if (!taken)
                            throw;
                        return true;
                    }
                });
                exists = co_await std::move(renaming);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (!failure && exists) {
            self->setErrorText(LLater(QStringLiteral("“%@” already exists."), ByteNames::display(name)));
            co_return;
        }
    } else {
        const auto* newFolder = std::get_if<FileNameRequest::NewFolder>(&request.kind);
        const QString folder = newFolder ? newFolder->in : std::get<FileNameRequest::NewFile>(request.kind).in;
        const QString path = SFTPClient::join(folder, name);
        try {
            auto making = WorkerPool::run([client, path, wait, isFolder = newFolder != nullptr] {
                if (isFolder)
                    client->makeDirectory(path, 0755, wait);
                else
                    client->createFile(path, 0644, wait);
            });
            co_await std::move(making);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // The folder it was made in is shown open after the reload.
        if (!failure)
            self->m_expandedPaths.insert(folder);
    }
    if (failure)
        self->handle(failure, client);
    self->refreshAfterRequest();
}

void FileBrowserModel::performDelete(const FileDeleteRequest& request)
{
    if (!m_client)
        return;
    QCoro::Task<void> running = deleteTask(Self(this), request, m_client, userRequestWait());
    Q_UNUSED(running);  // runs on by itself; it checks the model after every await
}

QCoro::Task<void> FileBrowserModel::deleteTask(Self self, FileDeleteRequest request, std::shared_ptr<SFTPClient> client,
                                               SFTPWait wait)
{
    BrowserTaskCount counted;
    const RequestRunning running(self);
    std::exception_ptr failure;
    try {
        for (const SFTPFileInfo& item : request.items) {
            auto removing = WorkerPool::run([client, item, wait] {
                // What the listing showed is what the user chose to delete: an entry
                // written, replaced or filled since is a version nobody saw, and stays.
                if (changedSinceListed(client->attributes(item.path, false, wait), item.attributes))
                    throw OVError(
                        LLater(QStringLiteral("“%@” changed on the server since it was listed, so it was not "
                                              "deleted. Look at it again, and delete it again if you still want "
                                              "to."),
                               ByteNames::display(item.name)));
                client->removeRecursively(item.path, wait);
            });
            co_await std::move(removing);
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        self->handle(failure, client);
    self->refreshAfterRequest();
}
