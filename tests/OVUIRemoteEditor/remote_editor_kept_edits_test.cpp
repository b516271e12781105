#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/IsolatedAppModel.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"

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
            EXPECT_EQ(next.errorMessage()->title, QStringLiteral("Unsaved edits were kept"));
            EXPECT_TRUE(next.errorMessage()->message.contains(remotePath(QStringLiteral("app.conf"))));
            EXPECT_TRUE(next.errorMessage()->message.contains(copy)) << next.errorMessage()->message.toStdString();
        } else {
            EXPECT_FALSE(next.errorMessage().has_value()) << "told once";
        }
        next.shutdown();
    }
    EXPECT_TRUE(QFileInfo::exists(copy));
}

}  // namespace
