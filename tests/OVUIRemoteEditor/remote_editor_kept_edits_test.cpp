#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/IsolatedAppModel.h"
#include "tests/support/SmallTmpfs.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVUI/Model/KeptEdits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <sys/stat.h>

namespace {

// Stat's permission bits of a local path; 0 when it cannot be read.
unsigned mode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0;
}

// Ended without being asked (SIGTERM at a logout), the application keeps the
// edited text as the save would have written it, and says so at the next start.
TEST_F(RemoteEditorTest, UnsavedTextIsKeptWhenEndedWithoutAskingAndNamedAtTheNextStart)
{
    const QByteArray original =
        QStringEncoder("windows-1251").encode(QStringLiteral("# Настройки\r\nport = 8080\r\nописание = сервер\r\n"));
    put(QStringLiteral("app.conf"), original);
    IsolatedAppModel isolated;
    auto model = std::make_unique<AppModel>(isolated.isolatedPaths(), std::nullopt, isolated.isolatedServices());
    model->settings().setShowLocalBanner(false);
    model->openLocalTerminal();
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("app.conf"), nullptr,
                                                      model->workspace().records().first().editors);
    ASSERT_EQ(window->encoding(), "windows-1251");
    const int at = int(window->editor()->textView()->document()->find(QStringLiteral("8080")).selectionStart());
    typeAt(window, at, 4, QStringLiteral("9090"));
    ASSERT_TRUE(window->isDirty());

    model->keepUnsavedEdits();
    model->workspace().closeEditorsForQuit();
    model->shutdown();
    model.reset();

    const QString folder = isolated.supportDirectory() + QStringLiteral("/Unsaved edits");
    const QStringList kept = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept.first().startsWith(QStringLiteral("app "))) << kept.first().toStdString();
    EXPECT_TRUE(kept.first().endsWith(QStringLiteral(".conf"))) << kept.first().toStdString();
    const QString copy = QDir(folder).filePath(kept.first());
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray expected = original;
    expected.replace("8080", "9090");
    EXPECT_EQ(file.readAll(), expected) << "the bytes a save would send: windows-1251, CRLF";
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(copy), 0600u);
    EXPECT_EQ(get(QStringLiteral("app.conf")), original) << "the server's file is not touched";

    // The next start names the remote file and its copy, once; the copy stays.
    for (const bool first : {true, false}) {
        AppModel next(isolated.isolatedPaths(), std::nullopt, isolated.isolatedServices());
        next.start();
        if (first) {
            ASSERT_TRUE(next.errorMessage().has_value());
            EXPECT_EQ(next.errorMessage()->title(), QStringLiteral("Unsaved edits were kept"));
            EXPECT_TRUE(next.errorMessage()->message().contains(remotePath(QStringLiteral("app.conf"))));
            EXPECT_TRUE(next.errorMessage()->message().contains(copy)) << next.errorMessage()->message().toStdString();
        } else {
            EXPECT_FALSE(next.errorMessage().has_value()) << "told once";
        }
        next.shutdown();
    }
    EXPECT_TRUE(QFileInfo::exists(copy));
}

// Ended without being asked while the data folder's disk is full: the text goes
// to the runtime folder (in memory on a desktop), and the next start says where;
// when that cannot take it either, the next start says it was lost, and of which
// file, from a record small enough for what is left.
TEST_F(RemoteEditorTest, UnsavedTextOnAFullDiskIsKeptInTheRuntimeFolderOrToldAsLost)
{
    // A text larger than the small runtime folder of the second case.
    QByteArray original;
    for (int line = 0; original.size() < 200 * 1024; ++line)
        original += "line " + QByteArray::number(line) + " = some setting of the server\n";
    put(QStringLiteral("big.conf"), original);
    QByteArray expected = original;
    expected.replace(0, 4, "LINE");

    struct Case {
        const char* name;
        qint64 runtimeSize;  // 0: an ordinary folder
        bool fillRuntime;    // not even the record fits: only a name
        bool kept;
    };
    for (const Case& c :
         {Case{"the runtime folder takes it", 0, false, true}, Case{"nothing takes it", 64 * 1024, false, false},
          Case{"nothing takes even its record", 64 * 1024, true, false}}) {
        SCOPED_TRACE(c.name);
        SmallTmpfs data;
        ORV_REQUIRE_TMPFS(data);
        std::optional<SmallTmpfs> smallRuntime;
        if (c.runtimeSize > 0) {
            smallRuntime.emplace(c.runtimeSize);
            ORV_REQUIRE_TMPFS(*smallRuntime);
        }
        IsolatedAppModel isolated;
        const QString runtime = smallRuntime ? smallRuntime->path() : isolated.runtimeDirectory();
        const AppPaths paths{data.filePath(QStringLiteral("Orvalis")), runtime};
        paths.prepare();
        ASSERT_TRUE(data.fill());
        if (c.fillRuntime) {
            ASSERT_TRUE(smallRuntime->fill());
        }

        auto model = std::make_unique<AppModel>(paths, std::nullopt, isolated.isolatedServices());
        model->settings().setShowLocalBanner(false);
        model->openLocalTerminal();
        RemoteEditorWindowController* window = openLoaded(QStringLiteral("big.conf"), nullptr,
                                                          model->workspace().records().first().editors);
        ASSERT_TRUE(window->isLoaded());
        typeAt(window, 0, 4, QStringLiteral("LINE"));
        ASSERT_TRUE(window->isDirty());

        // What a SIGTERM does.
        model->keepUnsavedEdits();
        model->workspace().closeEditorsForQuit();
        model->shutdown();
        model.reset();
        EXPECT_TRUE(QDir(KeptEdits::folder(paths.supportDirectory)).entryList(QDir::Files).isEmpty());

        const QString folder = KeptEdits::folder(runtime);
        const QStringList kept = QDir(folder).entryList(QDir::Files);
        QString copy;
        if (c.kept) {
            ASSERT_EQ(kept.size(), 1);
            copy = QDir(folder).filePath(kept.first());
            QFile file(copy);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), expected);
            EXPECT_EQ(mode(folder), 0700u);
            EXPECT_EQ(mode(copy), 0600u);
        } else {
            EXPECT_TRUE(kept.isEmpty()) << "no partial copy is left";
        }
        EXPECT_EQ(get(QStringLiteral("big.conf")), original) << "the server's file is not touched";

        // The user makes room; the next start tells once where the text is, or
        // that it was lost and from which file.
        data.release();
        if (smallRuntime) {
            smallRuntime->release();
        }
        for (const bool first : {true, false}) {
            AppModel next(paths, std::nullopt, isolated.isolatedServices());
            next.start();
            if (first) {
                ASSERT_TRUE(next.errorMessage().has_value());
                const QString message = next.errorMessage()->message();
                EXPECT_TRUE(message.contains(remotePath(QStringLiteral("big.conf")))) << message.toStdString();
                if (c.kept) {
                    EXPECT_EQ(next.errorMessage()->title(), QStringLiteral("Unsaved edits were kept"));
                    EXPECT_TRUE(message.contains(copy)) << message.toStdString();
                    EXPECT_TRUE(message.contains(QStringLiteral("the runtime folder, which the system empties")))
                        << message.toStdString();
                } else {
                    EXPECT_EQ(next.errorMessage()->title(), QStringLiteral("Unsaved edits were lost"));
                    EXPECT_TRUE(message.contains(QStringLiteral(": lost (No space left on device)")))
                        << message.toStdString();
                }
            } else {
                EXPECT_FALSE(next.errorMessage().has_value()) << "told once";
            }
            next.shutdown();
        }
        if (c.kept) {
            EXPECT_TRUE(QFileInfo::exists(copy));
        }
    }
}

}  // namespace
