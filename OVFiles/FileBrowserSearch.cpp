// Searching the remote tree below the folder shown by name, with find run over the
// tab's master connection, and stepping through the matches.

#include "OVFiles/FileBrowserModel.h"

#include "OVFiles/BrowserTaskCount.h"
#include "OVFiles/FileErrors.h"
#include "OVFiles/FileRevealing.h"

#include "OVSSH/TabConnection.h"
#include "OVSSH/RemoteCommand.h"
#include "OVSSH/RemoteFind.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/TextTrim.h"

namespace {

// ssh's own failure (no master and no way in without prompting, a refused
// connection) ends with 255; a shell that could not run the pipeline at all prints
// nothing and fails. Neither means that nothing matched.
// The host prints at most searchLimit + 1 lines; a host that prints without end
// is cut off here (paths of up to 4,096 bytes each fit).
constexpr qsizetype kSearchOutputLimit = 4 * 1024 * 1024;

bool searchRunFailed(const RemoteCommand::Result& result)
{
    if (result.outputCut)
        return false;  // stopped here, with more than enough to show
    return result.status == 255 || (result.status != 0 && result.output.isEmpty());
}

}  // namespace

void FileBrowserModel::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit searchTextChanged();
}

void FileBrowserModel::setSearchVisible(bool visible)
{
    if (m_isSearchVisible == visible)
        return;
    m_isSearchVisible = visible;
    emit isSearchVisibleChanged();
}

void FileBrowserModel::setSearchResults(const QStringList& results)
{
    if (m_searchResults == results)
        return;
    m_searchResults = results;
    emit searchResultsChanged();
}

void FileBrowserModel::setSearchIndex(const std::optional<qsizetype>& index)
{
    if (m_searchIndex == index)
        return;
    m_searchIndex = index;
    emit searchIndexChanged();
}

void FileBrowserModel::setSearching(bool searching)
{
    if (m_isSearching == searching)
        return;
    m_isSearching = searching;
    emit isSearchingChanged();
}

std::optional<QString> FileBrowserModel::searchMessage() const
{
    return m_searchMessage ? std::optional(m_searchMessage->text()) : std::nullopt;
}

void FileBrowserModel::setSearchMessage(const std::optional<LaterText>& message)
{
    if (m_searchMessage == message)
        return;
    m_searchMessage = message;
    emit searchMessageChanged();
}

void FileBrowserModel::resetSearchResults()
{
    if (m_searchTask)
        m_searchTask->cancel();
    setSearchResults({});
    setSearchIndex(std::nullopt);
    setSearchMessage(std::nullopt);
    m_searchedKey = std::nullopt;
    setSearching(false);
}

void FileBrowserModel::toggleSearch()
{
    if (m_isSearchVisible)
        closeSearch();
    else
        setSearchVisible(true);
}

void FileBrowserModel::closeSearch()
{
    setSearchVisible(false);
    resetSearchResults();
    if (auto* revealer = dynamic_cast<FileRevealing*>(m_revealer.data()))
        revealer->clearRevealed();
}

QString FileBrowserModel::searchKey(const QString& query) const
{
    return m_currentPath + QChar(0) + (m_showHidden ? QStringLiteral("true") : QStringLiteral("false")) + QChar(0)
           + query;
}

void FileBrowserModel::submitSearch()
{
    const QString query = TextTrim::spacesAndTabs(m_searchText);
    if (query.isEmpty())
        return;
    if (m_searchedKey == searchKey(query) && !m_searchResults.isEmpty()) {
        showSearchResult(1);
        return;
    }
    runSearch(query);
}

void FileBrowserModel::runSearch(const QString& query)
{
    if (!m_connection)
        return;
    const std::optional<Session> session = m_connection->session();
    if (!session || !m_client)
        return;
    resetSearchResults();
    if (auto* revealer = dynamic_cast<FileRevealing*>(m_revealer.data()))
        revealer->clearRevealed();
    setSearching(true);

    const QString root = m_currentPath;
    m_searchTask = std::make_shared<CancellationSource>();
    QCoro::Task<void> running = searchTask(Self(this), RemoteFind::command(root, query, searchLimit), root,
                                           searchKey(query), m_showHidden, *session, m_builder, m_searchTask);
    Q_UNUSED(running);  // runs on by itself; it checks the model after every await
}

QCoro::Task<void> FileBrowserModel::searchTask(Self self, QString command, QString root, QString key,
                                               bool includeHidden, Session session, SSHCommandBuilder builder,
                                               std::shared_ptr<CancellationSource> cancel)
{
    BrowserTaskCount counted;
    std::optional<RemoteCommand::Result> result;
    std::exception_ptr failure;
    try {
        auto running = RemoteCommand::run(command, session, builder, cancel->token(), kSearchOutputLimit);
        result = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whoever cancelled the search has already reset what it showed.
    if (!self || cancel->isCancelled())
        co_return;
    if (failure && isCancellation(failure))
        co_return;
    if (failure || searchRunFailed(*result)) {
        self->setSearching(false);
        self->setSearchMessage(LLater(QStringLiteral("Search failed")));
        co_return;
    }

    // Output cut off may end within a path.
    if (result->outputCut)
        result->output.truncate(result->output.lastIndexOf('\n') + 1);
    // The paths name entries as the listing does, whatever their bytes.
    QStringList paths = RemoteFind::parse(ByteNames::decode(result->output), root, includeHidden);
    const bool cut = paths.size() > searchLimit;
    if (cut)
        paths.resize(searchLimit);
    self->setSearching(false);
    self->m_searchedKey = key;
    self->setSearchResults(paths);
    if (paths.isEmpty()) {
        self->setSearchMessage(LLater(QStringLiteral("No matches")));
        co_return;
    }
    self->setSearchMessage(cut ? std::optional(LLater(QStringLiteral("First %@ matches"), searchLimit)) : std::nullopt);
    self->showSearchResultAt(0);
}

void FileBrowserModel::showSearchResult(qsizetype offset)
{
    const qsizetype count = m_searchResults.size();
    if (count == 0)
        return;
    const qsizetype current = m_searchIndex.value_or(0);
    // Offsets are ±1 from the callers; the modulo keeps any offset in range.
    showSearchResultAt((((current + offset) % count) + count) % count);
}

void FileBrowserModel::showSearchResultAt(qsizetype index)
{
    setSearchIndex(index);
    QCoro::Task<void> revealing = revealTask(Self(this), m_searchResults.at(index), m_currentPath);
    Q_UNUSED(revealing);  // not kept: each reveal shows its own path
}

QCoro::Task<void> FileBrowserModel::revealTask(Self self, QString path, QString root)
{
    BrowserTaskCount counted;
    if (!self)
        co_return;
    QPointer<QObject> owner = self->m_revealer;
    auto* revealer = dynamic_cast<FileRevealing*>(owner.data());
    if (!revealer)
        co_return;
    auto revealing = revealer->reveal(path, root);
    co_await std::move(revealing);
}
