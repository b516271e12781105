// Dragging remote entries out of the file tree onto another program's window:
// a real drop over XDND on a small target program of the tests' own, driven by
// real pointer input (xdotool), and the interface taking input while a drop waits
// for its downloads.

#include "tests/OVUIFiles/BrowserFixture.h"

#include "OVUI/Files/FileOutlineView.h"
#include "OVUI/Files/FileTreeModel.h"
#include "OVUI/Files/RemoteFileMimeData.h"

#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

class DragOutTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        makeRemoteFolder(QStringLiteral("docs/deep"));
        makeRemoteFile(QStringLiteral("docs/deep/c.txt"), "deep");
        makeRemoteFile(QStringLiteral("notes.txt"), "the notes");
        browser = openBrowser(harnessSession(QStringLiteral("drag")));
        ASSERT_TRUE(browser);
        ASSERT_TRUE(show(*browser, remoteRoot));
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        field = new QLineEdit(window.get());
        view = new FileOutlineView(browser, editors, window.get());
        layout->addWidget(field);
        layout->addWidget(view);
        window->setGeometry(0, 0, 400, 500);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
        view->reloadIfNeeded(browser->generation());
    }
    void TearDown() override
    {
        window.reset();
        BrowserTest::TearDown();
    }

    QModelIndex rowIndex(const QString& name) const
    {
        FileTreeModel* tree = view->treeModel();
        for (int row = 0; row < tree->rowCount({}); ++row) {
            if (tree->index(row, 0).data().toString() == name)
                return tree->index(row, 0);
        }
        return {};
    }

    FileBrowserModel* browser = nullptr;
    std::unique_ptr<QWidget> window;
    QLineEdit* field = nullptr;
    FileOutlineView* view = nullptr;
};

}  // namespace

// The drop lands: the target program gets local copies of a file and of a whole
// folder.
TEST_F(DragOutTest, AFileAndAFolderDropOntoAnotherProgram)
{
    const struct {
        const char* row;
        const char* copied;
        QByteArray content;
    } cases[] = {{"notes.txt", "notes.txt", "the notes"}, {"docs", "docs/deep/c.txt", "deep"}};
    for (const auto& c : cases) {
        QTemporaryDir dropped;
        QProcess target;
        target.start(QStringLiteral(ORV_DROP_TARGET), {dropped.path(), QStringLiteral("500"), QStringLiteral("0"),
                                                       QStringLiteral("300"), QStringLiteral("300")});
        ASSERT_TRUE(waitUntil([&] { return target.readAllStandardOutput().contains("ready"); })) << c.row;

        const QModelIndex index = rowIndex(QLatin1String(c.row));
        ASSERT_TRUE(index.isValid()) << c.row;
        view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const QPoint from = view->viewport()->mapToGlobal(view->visualRect(index).center());
        // One script of real pointer input, run beside the test's event loop (the
        // drag runs a loop of its own until the button is released): press on the
        // row, move past the drag distance, over the target, and let go there.
        QStringList script{"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1", "sleep",
                           "0.2"};
        for (int step = 1; step <= 4; ++step)
            script << "mousemove" << QString::number(from.x() + step * 10) << QString::number(from.y()) << "sleep"
                   << "0.1";
        for (int x : {560, 600, 650})
            script << "mousemove" << QString::number(x) << "150"
                   << "sleep"
                   << "0.3";
        script << "mouseup"
               << "1";
        QProcess pointer;
        pointer.start(QStringLiteral("xdotool"), script);

        QByteArray said;
        ASSERT_TRUE(waitUntil(
            [&] {
                said += target.readAllStandardOutput();
                return said.contains("dropped") || said.contains("failed");
            },
            30000))
            << c.row;
        EXPECT_TRUE(said.contains("dropped 1")) << c.row << ": " << said.toStdString();
        QFile copy(QDir(dropped.path()).filePath(QLatin1String(c.copied)));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << c.row;
        EXPECT_EQ(copy.readAll(), c.content) << c.row;
        pointer.waitForFinished(5000);
        target.waitForFinished(5000);
    }
}

// While a drop waits for downloads still under way, the window takes the keyboard:
// a key typed then reaches its field before the wait ends.
TEST_F(DragOutTest, TheInterfaceTakesInputWhileADropWaitsForItsDownloads)
{
    // Two transfers that hold the queue's two places until released, so the
    // drop's download waits behind them for as long as the test wants.
    // Shared with the transfers: they may still look once after the test has ended.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    auto holding = [release](SFTPClient&, const SFTPProgress&, const CancellationToken& cancel) {
        while (!*release && !cancel.isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    for (int i = 0; i < 2; ++i)
        browser->transfers().enqueue(
            std::make_shared<TransferItem>(QStringLiteral("hold"), TransferItem::Direction::download, 1, holding));

    window->activateWindow();
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus() && window->isActiveWindow(); }));
    bool typedWhileWaiting = false;
    QObject::connect(field, &QLineEdit::textChanged, field, [&typedWhileWaiting, release] {
        typedWhileWaiting = RemoteFileMimeData::isAnyDropWaiting();
        *release = true;
    });
    // Without input during the wait nothing would ever release the queue: a
    // deadline does, so that the failure is reported instead of hanging.
    QTimer::singleShot(8000, field, [release] { *release = true; });
    QProcess typist;
    typist.start(QStringLiteral("xdotool"), {"sleep", "0.5", "type", "x"});

    RemoteFileMimeData data(browser, {row(*browser, QStringLiteral("notes.txt"))->info()});
    data.startStaging();
    const QList<QUrl> urls = data.urls();
    typist.waitForFinished(5000);
    EXPECT_TRUE(typedWhileWaiting) << "the key reached the window during the wait";
    EXPECT_EQ(field->text(), QStringLiteral("x"));
    ASSERT_EQ(urls.size(), 1);
    QFile staged(urls.first().toLocalFile());
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), QByteArray("the notes"));
}
