// Downloads of names near the 255-byte limit of a local file name: the hidden
// name a file is received under must fit too, and must stay valid UTF-8.
#include "tests/OVSFTP/SFTPTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>

using namespace SFTPTest;

namespace {

// Raw names of a folder's hidden entries, as the system stores them.
QList<QByteArray> hiddenEntries(const QString& folder)
{
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name.startsWith('.') && name != "." && name != "..")
                names.append(name);
        }
        ::closedir(dir);
    }
    return names;
}

struct LongName {
    const char* what;
    QString name;
};

QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

}  // namespace

TEST(SFTPLongNames, FilesAndFoldersWithLongNonAsciiNamesDownload)
{
    const QString han = QString::fromUtf8("漢");   // 3 bytes in UTF-8
    const QString emoji = QString::fromUtf8("😀");  // a surrogate pair, 4 bytes
    const LongName cases[] = {
        {"80 CJK characters (240 bytes)", repeated(han, 80)},
        {"a pair across the cut", QStringLiteral("a") + repeated(emoji, 60)},
        {"a pair across the byte budget", repeated(han, 39) + repeated(emoji, 30)},
    };
    for (const auto& [what, name] : cases) {
        SCOPED_TRACE(what);
        ASSERT_LE(QFile::encodeName(name).size(), 255);
        QTemporaryDir remote;
        QTemporaryDir local;
        const QString folder = remote.filePath(repeated(han, 80));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray content = pseudoRandom(300000, 7);
        writeFile(folder + u'/' + name, content);
        const std::shared_ptr<SFTPClient> client = connectLocal(remote.path());

        // While the file arrives, the only hidden entry is its temporary name:
        // within the limit, valid UTF-8, and starting with a whole-character
        // prefix of the real name.
        QList<QByteArray> seen;
        client->download(folder + u'/' + name, local.filePath(name), [&](uint64_t) {
            if (seen.isEmpty())
                seen = hiddenEntries(local.path());
        });
        EXPECT_EQ(readFile(local.filePath(name)), content);
        ASSERT_EQ(seen.size(), 1);
        const QByteArray temporary = seen.first();
        EXPECT_LE(temporary.size(), 255);
        EXPECT_TRUE(QString::fromUtf8(temporary).toUtf8() == temporary) << "not valid UTF-8";
        const QString shown = QString::fromUtf8(temporary);
        const qsizetype marker = shown.lastIndexOf(QStringLiteral(".part-"));
        ASSERT_GT(marker, 1);
        const QString prefix = shown.mid(1, marker - 1);
        EXPECT_TRUE(name.startsWith(prefix));
        EXPECT_GE(prefix.size(), 40) << "as much of the name as fits is kept";
        EXPECT_TRUE(hiddenEntries(local.path()).isEmpty()) << "the temporary file is renamed into place";

        // The folder holding it downloads whole.
        const QString localFolder = local.filePath(QStringLiteral("copy"));
        EXPECT_TRUE(client->downloadItem(folder, localFolder).empty());
        EXPECT_EQ(readFile(localFolder + u'/' + name), content);
    }
}
