// The question about a file whose write over it stopped, as the next connection
// asks it: what it says and what it offers first, for the file and its copy as
// they are found on the harness's sshd.

#include "tests/OVUIFiles/BrowserFixture.h"
#include "tests/OVFiles/FirstWriteWatcher.h"

#include "OVUI/Files/FileBrowserPanel.h"
#include "OVUI/Files/TransferListView.h"

#include "OVFiles/TransferQueue.h"
#include "OVL10n/L10n.h"
#include "OVL10n/L10nLocale.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPStoppedWrites.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <sys/time.h>

namespace {

class KeptCopyOfferTest : public BrowserTest {
protected:
    void TearDown() override
    {
        panel.reset();
        SFTPKeptCopies::setFolder(QString());
        BrowserTest::TearDown();
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static void setMtime(const QString& path, int64_t time)
    {
        const timeval times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }

    // The browser of the harness's session, its records and copies kept in `keptFolder`,
    // with its panel shown.
    FileBrowserModel* showPanel(const QString& keptFolder)
    {
        SFTPKeptCopies::setFolder(keptFolder);
        FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("kept")));
        if (browser) {
            panel = std::make_unique<FileBrowserPanel>(browser, tab.get(), editors);
            panel->resize(320, 520);
            panel->show();
        }
        return browser;
    }

    std::unique_ptr<FileBrowserPanel> panel;
};

}  // namespace

// Put Back is offered first only for a file its record shows as the write left it.
// A write that left no note, or a file whose size and time could as well be a new
// version's, is not written over by a Return; a copy someone deleted can be
// forgotten instead of being asked about at every start.
TEST_F(KeptCopyOfferTest, TheFirstAnswerLosesNothingWhereTheFileCannotBeTold)
{
    QTemporaryDir kept;
    ASSERT_TRUE(kept.isValid());
    FileBrowserModel* browser = showPanel(kept.path());
    ASSERT_TRUE(browser);
    const QString target = remote(QStringLiteral("data.bin"));
    const QString copy = remote(QStringLiteral(".data.bin.orv-copy-1"));
    const QByteArray original = QByteArray(300000, 'o') + "the original's end";
    const QByteArray left = QByteArray(100000, 'n') + QByteArray(200018, 'o');  // as far as the write got
    const int64_t noted = QDateTime::currentSecsSinceEpoch() - 100;

    enum class Then { untouched, sameSizeTwoSecondsOn, longerThanTheWrite, copyDeleted };
    struct Case {
        const char* what;
        bool note;  // the record noted what the write left: that size, at `noted`
        Then then;
        const char* title;
        const char* says;  // in the explanation
        const char* first;
    };
    const Case cases[] = {
        {"no note of what the write left", false, Then::untouched, "Put back the original of “data.bin”?",
         "cannot tell", "Not Now"},
        {"as the write left it", true, Then::untouched, "Put back the original of “data.bin”?", "may be incomplete",
         "Put Back"},
        {"the same size written again two seconds on", true, Then::sameSizeTwoSecondsOn,
         "Put back the original of “data.bin”?", "cannot tell", "Not Now"},
        {"a version longer than the write could leave", true, Then::longerThanTheWrite, "Keep “data.bin” as it is now?",
         "another program wrote it again", "Keep"},
        {"the copy deleted by someone else", true, Then::copyDeleted, "The copy of the original of “data.bin” is gone",
         "is no longer there", "Forget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeRemoteFile(QStringLiteral(".data.bin.orv-copy-1"), original);
        makeRemoteFile(QStringLiteral("data.bin"), left);
        setMtime(target, noted);
        SFTPKeptCopies::Entry entry;
        entry.server = browser->client()->serverKey();
        entry.target = target;
        entry.hidden = copy;
        const QString record = SFTPKeptCopies::note(entry);
        ASSERT_TRUE(SFTPKeptCopies::setKind(record, SFTPKeptCopies::Kind::copy).isEmpty());
        if (c.note)
            SFTPKeptCopies::noteLeft(record, {uint64_t(left.size()), uint64_t(original.size()), noted});
        SFTPKeptCopies::release(record);
        QByteArray now = left;
        if (c.then == Then::sameSizeTwoSecondsOn) {
            now = QByteArray(left.size(), 'x');
            makeRemoteFile(QStringLiteral("data.bin"), now);
            setMtime(target, noted + 2);
        } else if (c.then == Then::longerThanTheWrite) {
            now = QByteArray(400000, 'x');
            makeRemoteFile(QStringLiteral("data.bin"), now);
        } else if (c.then == Then::copyDeleted) {
            ASSERT_TRUE(QFile::remove(copy));
        }

        browser->disconnect();
        browser->connect();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            box = panel->window()->findChild<QMessageBox*>(QStringLiteral("file-kept-copy-question"));
            return box && box->isVisible();
        }));
        EXPECT_EQ(box->text(), QString::fromUtf8(c.title));
        EXPECT_TRUE(box->informativeText().contains(QString::fromUtf8(c.says))) << box->informativeText().toStdString();
        ASSERT_TRUE(box->defaultButton());
        EXPECT_EQ(box->defaultButton()->text(), QString::fromUtf8(c.first));
        // Return takes the first answer.
        box->defaultButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !browser->keptCopyRequest(); }));
        ASSERT_TRUE(waitUntil([&] { return FileBrowserModel::runningTasks() == 0; }));
        const QString first = QString::fromUtf8(c.first);
        if (first == QLatin1String("Put Back")) {
            EXPECT_TRUE(waitUntil([&] { return readFile(target) == original && !QFile::exists(copy); }));
        } else {
            EXPECT_TRUE(readFile(target) == now) << "the file as it was found";
            EXPECT_EQ(QFile::exists(copy), first == QLatin1String("Not Now"));
        }
        // Not Now keeps the record for the next start; the others let it go.
        EXPECT_EQ(SFTPKeptCopies::interruptedWrites().size(), first == QLatin1String("Not Now") ? 1u : 0u);
        SFTPKeptCopies::forget(record);
        QFile::remove(copy);
    }
}

// A put back killed half-way over a file it first copied whole: the next offer says
// that a put back was interrupted and names the copy of the file as it was before
// it. Put Back chosen then ends with a notice of where every version it wrote over
// is kept.
TEST_F(KeptCopyOfferTest, AnInterruptedPutBackIsSaidWithTheCopyItKeptAndItsEndSaysWhereVersionsAre)
{
    QTemporaryDir kept;
    ASSERT_TRUE(kept.isValid());
    FileBrowserModel* browser = showPanel(kept.path());
    ASSERT_TRUE(browser);
    const QString target = remote(QStringLiteral("data.bin"));
    const QString copy = remote(QStringLiteral(".data.bin.orv-copy-1"));
    const QString before = remote(QStringLiteral(".data.bin.orv-copy-2"));
    const QByteArray original = QByteArray(300000, 'o') + "the original's end";
    const QByteArray newer = QByteArray(300018, 'n');  // what the put back found and copied first
    const QByteArray left = QByteArray(100000, 'o') + QByteArray(200018, 'n');  // as far as it got
    const int64_t noted = QDateTime::currentSecsSinceEpoch() - 100;
    makeRemoteFile(QStringLiteral(".data.bin.orv-copy-1"), original);
    makeRemoteFile(QStringLiteral(".data.bin.orv-copy-2"), newer);
    makeRemoteFile(QStringLiteral("data.bin"), left);
    // Written to two seconds after the put back's last note: it cannot be told.
    setMtime(target, noted + 2);

    SFTPKeptCopies::Entry entry;
    entry.server = browser->client()->serverKey();
    entry.target = target;
    entry.hidden = copy;
    const QString record = SFTPKeptCopies::note(entry);
    ASSERT_TRUE(SFTPKeptCopies::setKind(record, SFTPKeptCopies::Kind::copy).isEmpty());
    SFTPKeptCopies::Entry replaced = entry;
    replaced.hidden = before;
    const QString replacedRecord = SFTPKeptCopies::note(replaced);
    ASSERT_TRUE(SFTPKeptCopies::setKind(replacedRecord, SFTPKeptCopies::Kind::copy).isEmpty());
    SFTPKeptCopies::setPartOf(replacedRecord, record);
    ASSERT_TRUE(SFTPKeptCopies::startPuttingBack(record, {uint64_t(original.size()), true, replacedRecord},
                                                 {uint64_t(left.size()), uint64_t(original.size()), noted})
                    .isEmpty());
    SFTPKeptCopies::release(record);
    SFTPKeptCopies::release(replacedRecord);

    browser->disconnect();
    browser->connect();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        box = panel->window()->findChild<QMessageBox*>(QStringLiteral("file-kept-copy-question"));
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->text(), QStringLiteral("Putting back the original of “data.bin” was interrupted"));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("interrupted"))) << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("“%1”").arg(before)))
        << box->informativeText().toStdString();
    ASSERT_TRUE(box->defaultButton());
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Not Now"));

    // Put Back chosen: the original is back, and what it wrote over is kept and named.
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QLatin1String("Put Back"))
            button->click();
    }
    QMessageBox* notice = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            notice = panel->window()->findChild<QMessageBox*>(QStringLiteral("file-notice-alert"));
            return notice && notice->isVisible();
        },
        60000));
    EXPECT_TRUE(readFile(target) == original);
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    const QStringList keptVersions = QDir(remote()).entryList({QStringLiteral("data (before put back*")}, QDir::Files);
    ASSERT_EQ(keptVersions.size(), 2) << QDir(remote()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    QList<QByteArray> held;
    for (const QString& name : keptVersions) {
        EXPECT_TRUE(notice->informativeText().contains(remote(name))) << notice->informativeText().toStdString();
        held.append(readFile(remote(name)));
    }
    EXPECT_TRUE(held.contains(newer) && held.contains(left)) << "both versions it wrote over";
    EXPECT_TRUE(SFTPKeptCopies::interruptedWrites().empty());

    // The notice waits for the user, who may switch the language first: it follows,
    // where each version is with it; the paths stay as they are.
    const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
    const struct {
        AppLanguage language;
        QString title, heading, where;
    } languages[] = {
        {AppLanguage::russian, QStringLiteral("То, что было заменено в «data.bin», сохранено"),
         QStringLiteral("Версии «data.bin», которые были там раньше, сохранены:\n"),
         QStringLiteral("• на сервере как «%1»")},
        {AppLanguage::english, QStringLiteral("What was replaced in “data.bin” is kept"),
         QStringLiteral("The versions of “data.bin” that were there before are kept:\n"),
         QStringLiteral("• on the server as “%1”")},
    };
    for (const auto& in : languages) {
        L10n::shared().overrideForThisRun(in.language);
        SCOPED_TRACE(in.title.toStdString());
        EXPECT_EQ(notice->text().toStdString(), in.title.toStdString());
        EXPECT_EQ(notice->windowTitle().toStdString(), in.title.toStdString());
        const QString text = notice->informativeText();
        EXPECT_TRUE(text.startsWith(in.heading)) << text.toStdString();
        for (const QString& name : keptVersions)
            EXPECT_TRUE(text.contains(in.where.arg(remote(name)))) << text.toStdString();
    }
    notice->accept();
}

// While a put back keeps a copy of the file it is about to write over, its row says
// so, with that copy's own progress, and offers no way to skip it.
TEST_F(KeptCopyOfferTest, APutBackRowSaysWhileItKeepsACopyOfTheFileAsItIsNow)
{
    std::shared_ptr<SFTPClient> client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    TransferQueue queue;
    queue.setClientProvider([client] { return client; });
    const QString copy = QStringLiteral("/srv/.big.bin.orv-copy-2");
    std::atomic<bool> go{false};
    auto work = [copy, &go](SFTPClient&, const SFTPProgress& progress, const CancellationToken& cancel) {
        const std::shared_ptr<SFTPFileUpdate::InPlaceControl> control = SFTPFileUpdate::InPlaceScope::current();
        if (!control)
            throw OVError(QStringLiteral("no control"));
        control->keepingCurrent = true;
        control->keepingCopy(copy);
        progress(12345678);
        while (!go && !cancel.isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        control->keepingCopy(QString());
        control->keepingCurrent = false;
    };
    auto item = std::make_shared<TransferItem>(QStringLiteral("big.bin"), TransferItem::Direction::upload, 67100000,
                                               work);
    TransferListView list(&queue);
    list.resize(300, 300);
    list.show();
    queue.enqueue(item);
    ASSERT_EQ(list.rows().size(), 1);
    TransferRow* row = list.rows().first();
    const QString keeping = L(QStringLiteral("Keeping a copy of the file as it is now in “%1$@”… %2$@"), copy,
                              L10nLocale::byteSize(12345678));
    ASSERT_TRUE(waitUntil([&] { return row->detailLabel()->text() == keeping; }))
        << row->detailLabel()->text().toStdString();
    EXPECT_FALSE(row->skipCopyButton()->isVisible());
    go = true;
    ASSERT_TRUE(waitUntil([&] { return !queue.hasActive(); }));
    client->close();
}

// Root's file that anyone may write is replaced where it stands; the moment the
// upload first writes it, its owner rewrites it at its size. The file is then
// neither version: the row fails saying another program changed it (never "Done"),
// the whole copy of the original stays, and the question about it follows at once,
// without putting anything back by a Return.
TEST_F(KeptCopyOfferTest, AnotherProgramWritingAFileReplacedInPlaceFailsItsRowAndItsCopyIsOffered)
{
    QTemporaryDir kept;
    ASSERT_TRUE(kept.isValid());
    FileBrowserModel* browser = showPanel(kept.path());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));
    const QByteArray original = QByteArray(4 << 20, 'o');
    const QByteArray theirs = QByteArray(4 << 20, 't');
    const QByteArray replacement = QByteArray(8 << 20, 'n');
    makeRemoteFile(QStringLiteral("theirs.bin"), original);
    const QString target = remote(QStringLiteral("theirs.bin"));
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0666), 0);
    const QString mine = local.filePath(QStringLiteral("theirs.bin"));
    {
        QFile file(mine);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(replacement);
    }
    FirstWriteWatcher owner(
        remoteRoot,
        [&] {
            QFile file(target);
            if (file.open(QIODevice::ReadWrite))
                file.write(theirs);
        },
        "theirs.bin");
    ASSERT_TRUE(owner.watching());

    browser->upload({mine});
    ASSERT_TRUE(waitUntil([&] { return bool(panel->overwriteDialog()); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->overwriteDialog(), 30000));
    QPushButton* replace = nullptr;
    for (QPushButton* button : panel->overwriteDialog()->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Replace"))
            replace = button;
    }
    ASSERT_TRUE(replace);
    QTest::mouseClick(replace, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !browser->transfers().hasActive(); }));
    ASSERT_TRUE(owner.fired()) << "the upload never wrote the file";

    ASSERT_EQ(panel->transferList()->rows().size(), 1);
    const QString row = panel->transferList()->rows().first()->detailLabel()->text();
    EXPECT_TRUE(row.startsWith(L(QStringLiteral("Another program changed “%@” on the server while it was written"),
                                 QStringLiteral("theirs.bin"))))
        << row.toStdString();
    const std::vector<SFTPKeptCopies::Entry> records = SFTPKeptCopies::interruptedWrites();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(readFile(records[0].hidden) == original) << "the whole copy of the original";
    EXPECT_TRUE(row.contains(records[0].hidden)) << row.toStdString();
    // The row keeps the failure: a switch of the language words all of it again.
    {
        const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
        QLabel* label = panel->transferList()->rows().first()->detailLabel();
        L10n::shared().overrideForThisRun(AppLanguage::russian);
        EXPECT_TRUE(label->text().startsWith(QStringLiteral("Другая программа изменила «theirs.bin» на сервере во "
                                                            "время записи")))
            << label->text().toStdString();
        EXPECT_TRUE(label->text().endsWith(QStringLiteral("Полная копия его оригинала сохранена рядом с ним на "
                                                          "сервере как «%1»: верните её или оставьте файл как есть.")
                                               .arg(records[0].hidden)))
            << label->text().toStdString();
        L10n::shared().overrideForThisRun(AppLanguage::english);
        EXPECT_EQ(label->text().toStdString(), row.toStdString());
    }

    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        box = panel->window()->findChild<QMessageBox*>(QStringLiteral("file-kept-copy-question"));
        return box && box->isVisible();
    })) << "no question followed the upload";
    EXPECT_EQ(box->text(), QStringLiteral("Put back the original of “theirs.bin”?"));
    // It says what happened: the write did not stop, another program wrote the file.
    EXPECT_TRUE(box->informativeText().startsWith(
        QStringLiteral("Another program wrote “%1” on the server while Orvalis wrote it").arg(target)))
        << box->informativeText().toStdString();
    ASSERT_TRUE(box->defaultButton());
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Not Now"));
    box->defaultButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !browser->keptCopyRequest(); }));
    ASSERT_TRUE(waitUntil([&] { return FileBrowserModel::runningTasks() == 0; }));
    EXPECT_FALSE(readFile(target) == original);
    EXPECT_TRUE(readFile(records[0].hidden) == original) << "Not Now keeps the copy";
    SFTPKeptCopies::forget(records[0].id);
    QFile::remove(records[0].hidden);
}
