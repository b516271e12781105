// The file panel's sizes, transfer rows and search messages after a switch of the
// language while they are on screen, over a browser of the harness's sshd.

#include "tests/OVUIFiles/BrowserFixture.h"

#include "OVL10n/L10n.h"
#include "OVFiles/TransferQueue.h"
#include "OVSFTP/SFTPFileUpdate.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVUI/Files/FileBrowserPanel.h"
#include "OVFiles/FileRequests.h"
#include "OVSFTP/SFTPStoppedWrites.h"
#include "OVUI/Files/FileOutlineView.h"
#include "OVUI/Files/FileSearchBar.h"
#include "OVUI/Files/FileTreeModel.h"
#include "OVUI/Files/TransferListView.h"
#include "tests/support/EventLoopWait.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QLocale>
#include <QTest>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <memory>

namespace {

// Counts what the tree's rows are drawn again for.
class PaintCounter : public QObject {
public:
    // Set to zero just before each language switch and read afterwards, so only paints that follow
    // the switch are counted.
    int paints = 0;

protected:
    // Counts each Paint event that reaches the watched object. The base filter returns false, so
    // the event still goes on to be drawn.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Scans only the top-level rows of column 0, comparing their display text. It returns an invalid
// index when no row has that name; data() on that index then gives empty values instead of
// failing.
QModelIndex rowNamed(FileTreeModel* tree, const QString& name)
{
    for (int row = 0; row < tree->rowCount(); ++row) {
        const QModelIndex index = tree->index(row, 0);
        if (index.data().toString() == name)
            return index;
    }
    return {};
}

// The question of that name once it shows in `in`, or null.
QMessageBox* shownQuestion(QObject* in, const char* name)
{
    QMessageBox* box = nullptr;
    // The result of waitUntil is dropped. Visibility is checked again below, so a timeout gives
    // null and never a box that exists but is hidden.
    waitUntil([&] {
        box = in->findChild<QMessageBox*>(QString::fromLatin1(name));
        return box && box->isVisible();
    });
    return box && box->isVisible() ? box : nullptr;
}

// Sorting makes the comparison independent of how the box lays out its buttons. For example,
// "Вернуть", "Не сейчас", "Оставить" sort by code unit as В < Н < О, and "Keep", "Not Now", "Put
// Back" sort as K < N < P.
QStringList sortedButtonTexts(const QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts << button->text();
    texts.sort();
    return texts;
}

}  // namespace

class FilePanelLanguageTest : public BrowserTest {
protected:
    // The panel was built over the fixture's browser, tab and editors, so it is dropped ahead of
    // the base teardown.
    void TearDown() override
    {
        panel.reset();
        BrowserTest::TearDown();
    }

    // The browser's panel, shown and exposed on the screen; null if it never was.
    FileBrowserPanel* showPanel(FileBrowserModel* browser)
    {
        // Each call replaces any earlier panel. The caller gets null if the window is not exposed
        // within 30 seconds.
        panel = std::make_unique<FileBrowserPanel>(browser, tab.get(), editors);
        panel->resize(320, 520);
        panel->show();
        return QTest::qWaitForWindowExposed(panel.get(), 30000) ? panel.get() : nullptr;
    }

    std::unique_ptr<FileBrowserPanel> panel;
};

TEST_F(FilePanelLanguageTest, SizesTransferCountsAndSearchMessagesFollowALiveSwitchBothWays)
{
    // Started in Russian: the toolkit's locale is Russian for the whole run.
    const ScopeExit restore([before = QLocale()] {
        L10n::shared().overrideForThisRun(AppLanguage::english);
        QLocale::setDefault(before);
    });
    QLocale::setDefault(QLocale(QStringLiteral("ru_RU")));
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    // The file is made before the browser opens, so the first listing of the root already holds
    // it.
    makeRemoteFile(QStringLiteral("sized.bin"), QByteArray(220, 'x'));
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("switch")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));
    ASSERT_TRUE(showPanel(browser));

    // A finished download of five bytes, and a search that finds nothing.
    browser->transfers().enqueue(std::make_shared<TransferItem>(
        QStringLiteral("five.txt"), TransferItem::Direction::download, 5,
        [](SFTPClient&, const SFTPProgress& progress, const CancellationToken&) { progress(5); }));
    // The search text matches no name, so the search bar ends with its no-matches message.
    browser->toggleSearch();
    browser->setSearchText(QStringLiteral("nothing-here-at-all"));
    browser->submitSearch();
    // Reads, in order: the tree row's size, the second line of its tooltip as plain text (empty if
    // the tooltip has fewer lines), the first transfer row's detail, and the search message.
    const auto shown = [&] {
        const QModelIndex sized = rowNamed(panel->outline()->treeModel(), QStringLiteral("sized.bin"));
        QTextDocument toolTip;
        toolTip.setHtml(sized.data(Qt::ToolTipRole).toString());
        const QList<TransferRow*> rows = panel->transferList()->rows();
        return QStringList{sized.data(FileTreeModel::DetailRole).toString(),
                           toolTip.toPlainText().split(u'\n').value(1),
                           rows.isEmpty() ? QString() : rows.first()->detailLabel()->text(),
                           panel->searchBar()->messageLabel()->text()};
    };
    const QStringList russian{QStringLiteral("220 байт"), QStringLiteral("220 байт"), QStringLiteral("Готово — 5 байт"),
                              QStringLiteral("Нет совпадений")};
    const QStringList english{QStringLiteral("220 bytes"), QStringLiteral("220 bytes"),
                              QStringLiteral("Done — 5 bytes"), QStringLiteral("No matches")};
    // Listing, transfer and search all finish asynchronously, so the Russian texts are waited for.
    EXPECT_TRUE(waitUntil([&] { return shown() == russian; })) << shown().join(u'|').toStdString();

    PaintCounter counter;
    // Rows are painted on the viewport, not on the view itself, so the filter goes there.
    panel->outline()->viewport()->installEventFilter(&counter);
    // English, Russian, English checks the switch in both directions and checks that switching
    // back works again.
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::russian, AppLanguage::english}) {
        const QStringList& expected = language == AppLanguage::english ? english : russian;
        SCOPED_TRACE(expected.first().toStdString());
        // Lets pending paints from before the switch be delivered, so the reset count below starts
        // clean.
        QTest::qWait(50);  // whatever the tree had to draw before the switch is drawn
        counter.paints = 0;
        L10n::shared().overrideForThisRun(language);
        // Compared at once without waiting: the texts must already be worded again right after the
        // switch.
        EXPECT_EQ(shown(), expected);
        EXPECT_TRUE(waitUntil([&] { return counter.paints > 0; })) << "the tree's rows are drawn again";
        // From the second pass on, the toolkit locale is English while Russian texts are still
        // expected. Those texts must therefore follow the app's language and not QLocale.
        if (language == AppLanguage::english)
            QLocale::setDefault(QLocale(QStringLiteral("en_US")));  // then started in English
    }
}

TEST_F(FilePanelLanguageTest, FailuresOnScreenFollowALiveSwitchWithTheirButtons)
{
    const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("failures")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));
    ASSERT_TRUE(showPanel(browser));

    // Two transfers that fail in English: a server that stopped answering, and a
    // file refused for its size (the size is worded with the text).
    const auto failing = [](const QString& name, std::function<void()> fail) {
        return std::make_shared<TransferItem>(
            name, TransferItem::Direction::download, 5,
            [fail = std::move(fail)](SFTPClient&, const SFTPProgress&, const CancellationToken&) { fail(); });
    };
    browser->transfers().enqueue(failing(QStringLiteral("late.txt"), [] { throw SFTPNotAnsweringError(); }));
    // Only the first number, 700, appears in the expected text below.
    browser->transfers().enqueue(
        failing(QStringLiteral("big.bin"), [] { throw SFTPTooLargeError(700, 500, QStringLiteral("/srv/big.bin")); }));
    // Both rows must have reached their failure before the browser's own failure is added.
    ASSERT_TRUE(waitUntil([&] {
        const QList<std::shared_ptr<TransferItem>> items = browser->transfers().items();
        return items.size() == 2 && !items[0]->isActive() && !items[1]->isActive();
    }));
    // Then the browser's own request goes unanswered.
    browser->handle(std::make_exception_ptr(SFTPNotAnsweringError()), browser->client());
    ASSERT_EQ(browser->status().kind, FileBrowserStatus::Kind::notAnswering);

    // Order is failure message, button, then each row in queue order. This is why late.txt's text
    // comes before big.bin's in the lists below.
    const auto shown = [&] {
        QStringList texts{panel->failureMessage()->text(), panel->retryButton()->text()};
        for (TransferRow* row : panel->transferList()->rows())
            texts << row->detailLabel()->text();
        return texts;
    };
    const QStringList inEnglish{QStringLiteral("The server is not answering"), QStringLiteral("Reconnect"),
                                QStringLiteral("The server is not answering"),
                                QStringLiteral("File is too large (700 bytes): /srv/big.bin")};
    const QStringList inRussian{QStringLiteral("Сервер не отвечает"), QStringLiteral("Переподключить"),
                                QStringLiteral("Сервер не отвечает"),
                                QStringLiteral("Файл слишком большой (700 байт): /srv/big.bin")};
    // An ASSERT here so the switches below start from a known English screen.
    ASSERT_EQ(shown(), inEnglish);
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        L10n::shared().overrideForThisRun(language);
        EXPECT_EQ(shown(), language == AppLanguage::russian ? inRussian : inEnglish);
    }
}

// A folder download that left entries behind fails naming them: the row words the
// whole list again after a switch, each entry's reason with it; the names stay as
// the server gave them.
TEST(FolderTransferLanguageTest, WhatAFolderDownloadLeftBehindFollowsALiveSwitchBothWays)
{
    const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    // The fake server's arguments must make the folder listing yield the three refused entries
    // checked below.
    browser.adoptClientForTesting(
        SFTPClient::connect(QStringLiteral(ORV_SFTP_FAKE_SERVER),
                            {QStringLiteral("file"), dir.filePath(QStringLiteral("log")), QStringLiteral("size=5")}));
    TransferListView list(&browser.transfers());
    list.resize(320, 400);
    list.show();
    SFTPFileInfo tree{QStringLiteral("tree"), QStringLiteral("/srv/tree"), {}, false};
    // 040000 is the POSIX directory type bit, and 0755 the permissions. This makes the download
    // treat `tree` as a folder.
    tree.attributes.permissions = 040755;
    browser.download({tree}, dir.path());
    // One failed row is expected for the whole folder, not one row per entry.
    ASSERT_TRUE(waitUntil([&] { return !browser.transfers().hasActive() && list.rows().size() == 1; }));
    QLabel* label = list.rows().first()->detailLabel();

    const QStringList refused{QStringLiteral("/srv/tree/../escape"), QStringLiteral("/srv/tree/a/b"),
                              QStringLiteral("/srv/tree/")};
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::russian, AppLanguage::english}) {
        L10n::shared().overrideForThisRun(language);
        const bool russian = language == AppLanguage::russian;
        SCOPED_TRACE(russian ? "Russian" : "English");
        // The first line is the heading; every later line names one entry. any_of below lets the
        // entries come in any order.
        const QStringList lines = label->text().split(u'\n');
        const QString heading = russian ? QStringLiteral("Не сохранено, так как их имена не могут быть именами на "
                                                         "этом компьютере:")
                                        : QStringLiteral("Not saved, as their names cannot be names on this computer:");
        EXPECT_EQ(lines.first().toStdString(), heading.toStdString());
        const QString reason = russian ? QStringLiteral("Недопустимое имя файла") : QStringLiteral("Invalid file name");
        for (const QString& path : refused) {
            const bool named = std::any_of(lines.begin() + 1, lines.end(), [&](const QString& line) {
                return line.contains(path) && line.contains(reason);
            });
            EXPECT_TRUE(named) << label->text().toStdString() << "\nlacks " << path.toStdString();
        }
    }
    // Waits for background tasks to finish before the stack browser and the temporary folder are
    // destroyed.
    browser.disconnect();
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
}

// The offer of a kept copy waits for the user: its title, text and every button
// follow a switch while it is up; the names in it stay as they are.
TEST_F(FilePanelLanguageTest, TheOfferOfAKeptCopyFollowsALiveSwitchWhileItWaits)
{
    const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("kept")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));
    ASSERT_TRUE(showPanel(browser));
    FileKeptCopyRequest request;
    request.target = QStringLiteral("/srv/data.bin");
    request.copy = QStringLiteral("/srv/.data.bin.orv-copy-1");
    // With a changed file, the offer's title asks whether to keep the file as it is, as the
    // expected text shows.
    request.found = SFTPStoppedWrites::Found::changed;
    // Empty actions, so no button the box might take can touch any file.
    request.perform = [] {};
    request.keep = [] {};
    browser->setKeptCopyRequest(request);
    QMessageBox* const box = shownQuestion(panel->window(), "file-kept-copy-question");
    ASSERT_TRUE(box);
    const auto buttons = [box] { return sortedButtonTexts(box); };
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        L10n::shared().overrideForThisRun(language);
        const bool russian = language == AppLanguage::russian;
        SCOPED_TRACE(russian ? "Russian" : "English");
        EXPECT_EQ(box->text().toStdString(), (russian ? QStringLiteral("Оставить «data.bin» как есть?")
                                                      : QStringLiteral("Keep “data.bin” as it is now?"))
                                                 .toStdString());
        const QString saying = russian ? QStringLiteral("сохранена на сервере как «/srv/.data.bin.orv-copy-1»")
                                       : QStringLiteral("is kept on the server as “/srv/.data.bin.orv-copy-1”");
        EXPECT_TRUE(box->informativeText().contains(saying)) << box->informativeText().toStdString();
        EXPECT_EQ(
            buttons(),
            russian ? QStringList({QStringLiteral("Вернуть"), QStringLiteral("Не сейчас"), QStringLiteral("Оставить")})
                    : QStringList({QStringLiteral("Keep"), QStringLiteral("Not Now"), QStringLiteral("Put Back")}));
    }
    // Closes the box without taking any of its answers.
    box->reject();
}

// A Replace over a file that may be written but not read waits for the user's
// answer: the row's reason and the question both follow a switch while it waits.
TEST(NoCopyQuestionLanguageTest, TheRowAndItsQuestionFollowALiveSwitchWhileTheyWait)
{
    const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
    // Runs the local sftp-server binary directly, with no sshd in between.
    std::shared_ptr<SFTPClient> client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    TransferQueue queue;
    queue.setClientProvider([client] { return client; });
    TransferListView list(&queue);
    list.resize(320, 300);
    list.show();
    // Runs on the queue's worker. It posts the reason no copy can be kept, then blocks until the
    // user allows the Replace or the item is cancelled. It clears the reason either way and throws
    // CancelledError if the Replace was not allowed.
    auto work = [](SFTPClient&, const SFTPProgress&, const CancellationToken& cancel) {
        const std::shared_ptr<SFTPFileUpdate::InPlaceControl> control = SFTPFileUpdate::InPlaceScope::current();
        if (!control)
            throw OVError(QStringLiteral("no control"));
        // The row is expected to show this text in Russian after a switch, so the wording is taken
        // later rather than fixed now in English.
        control->noCopyPossible(shareWording(LLater(
            QStringLiteral("“%@” can be written but not read on the server, so no copy of its original can be kept."),
            QStringLiteral("big.bin"))));
        const bool chosen = control->waitForWithoutCopy(cancel);
        control->noCopyPossible(nullptr);
        if (!chosen)
            throw CancelledError();
    };
    auto item = std::make_shared<TransferItem>(QStringLiteral("big.bin"), TransferItem::Direction::upload, 10, work);
    queue.enqueue(item);
    // The row of the item just enqueued.
    TransferRow* row = list.rows().last();
    // The question is looked up among the row's own children, not the window's.
    QMessageBox* const box = shownQuestion(row, "transfer-no-copy");
    ASSERT_TRUE(box);
    const auto buttons = [box] { return sortedButtonTexts(box); };
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        L10n::shared().overrideForThisRun(language);
        const bool russian = language == AppLanguage::russian;
        SCOPED_TRACE(russian ? "Russian" : "English");
        const QString why = russian ? QStringLiteral("«big.bin» на сервере можно записать, но нельзя прочитать, "
                                                     "поэтому копию оригинала сохранить нельзя.")
                                    : QStringLiteral("“big.bin” can be written but not read on the server, so no "
                                                     "copy of its original can be kept.");
        EXPECT_EQ(row->detailLabel()->text().toStdString(), why.toStdString());
        EXPECT_EQ(box->text().toStdString(), (russian ? QStringLiteral("Заменить «big.bin» без копии?")
                                                      : QStringLiteral("Replace “big.bin” without a copy?"))
                                                 .toStdString());
        // The box's text is the row's reason, a blank line, and then a closing warning.
        EXPECT_TRUE(box->informativeText().startsWith(why + QStringLiteral("\n\n")))
            << box->informativeText().toStdString();
        EXPECT_TRUE(box->informativeText().endsWith(russian ? QStringLiteral("оригинал будет потерян.")
                                                            : QStringLiteral("its original is lost.")))
            << box->informativeText().toStdString();
        EXPECT_EQ(buttons(), russian ? QStringList({QStringLiteral("Заменить без копии"), QStringLiteral("Отмена")})
                                     : QStringList({QStringLiteral("Cancel"), QStringLiteral("Replace Without Copy")}));
    }
    // Cancelling makes waitForWithoutCopy return false, so the work throws CancelledError and the
    // queue empties without writing anything.
    item->cancel();
    ASSERT_TRUE(waitUntil([&] { return !queue.hasActive(); }));
    client->close();
}
