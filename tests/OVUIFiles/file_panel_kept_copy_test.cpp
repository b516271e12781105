// The question about a file whose write over it stopped, as the next connection
// asks it: what it says and what it offers first, for the file and its copy as
// they are found on the harness's sshd.

#include "tests/OVUIFiles/BrowserFixture.h"

#include "OVUI/Files/FileBrowserPanel.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <optional>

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
    SFTPKeptCopies::setFolder(kept.path());
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("kept")));
    ASSERT_TRUE(browser);
    panel = std::make_unique<FileBrowserPanel>(browser, tab.get(), editors);
    panel->resize(320, 520);
    panel->show();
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
