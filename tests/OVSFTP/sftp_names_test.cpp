// Names that are not UTF-8, or that would draw as something else: kept as the
// server's bytes for every request, shown visibly, made into local names.

#include "tests/OVSFTP/SFTPTestSupport.h"

#include "OVPlatform/Core/ByteNames.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SFTPTest;

namespace {

QByteArray bytes(const char* text, qsizetype size = -1)
{
    return size < 0 ? QByteArray(text) : QByteArray(text, size);
}

// A NAME reply holding one entry with this file name, as a server sends it.
SFTPResponse nameReply(const QByteArray& name)
{
    SFTPWriter writer;
    writer.u32(1).bytes(name).bytes("long name").u32(0);
    return SFTPResponse{SFTPPacketType::name, writer.data};
}

// The file name a request carries once the name went through the reader and back
// into a request body.
QByteArray sentBack(const QString& name)
{
    SFTPWriter writer;
    writer.string(name);
    SFTPReader reader(writer.data);
    return reader.bytes();
}

}  // namespace

TEST(SFTPNamesTest, EveryNameGoesBackAsTheBytesThatCame)
{
    QList<QByteArray> cases{
        bytes("plain.txt"),
        bytes("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80.txt"),  // 2-, 3- and 4-byte sequences
        bytes("bad\xff\xfeutf8.txt"),
        bytes("bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt"),  // a real U+FFFD, twice
        bytes("cut\xe2\x82"),                          // a multibyte sequence cut short at the end
        bytes("cut\xe2\x82x"),                         // ... and in the middle
        bytes("\xf0\x9f\x98"),                         // only the start of a 4-byte sequence
        bytes("overlong\xc0\xaf"),                     // "/" in two bytes
        bytes("overlong\xe0\x80\xaf"),                 // "/" in three bytes
        bytes("surrogate\xed\xa0\x80"),                // U+D800 encoded
        bytes("surrogates\xed\xa0\xbd\xed\xb8\x80"),   // an encoded pair, as CESU-8 writes it
        bytes("beyond\xf4\x90\x80\x80"),               // above U+10FFFF
        bytes("lead\xf5\x80\x80\x80"),
        bytes("stray\x80\xbf"),
        bytes("nul\0inside", 10),
        bytes("line\nbreak"),
    };
    QByteArray high;
    for (int b = 0x80; b <= 0xFF; ++b) {
        cases << QByteArray(1, char(b)) << QByteArray("x") + char(b) + "y";
        high += char(b);
    }
    cases << high;

    QSet<QString> decoded;
    for (const QByteArray& name : cases) {
        const std::vector<SFTPNameEntry> entries = SFTPClient::parseNames(nameReply(name), QStringLiteral("/"));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(sentBack(entries[0].name), name) << name.toHex().toStdString();
        EXPECT_EQ(ByteNames::encode(ByteNames::decode(name)), name) << name.toHex().toStdString();
        decoded.insert(entries[0].name);
    }
    // Different bytes, different names.
    EXPECT_EQ(decoded.size(), QSet<QByteArray>(cases.begin(), cases.end()).size());

    // Valid UTF-8 reads as plain UTF-8; a real U+FFFD stays one, unlike bytes
    // that are not UTF-8.
    EXPECT_EQ(ByteNames::decode(cases[1]), QStringLiteral("café 日本 😀.txt"));
    EXPECT_EQ(ByteNames::decode(cases[3]), QStringLiteral("bad\uFFFD\uFFFDutf8.txt"));
    EXPECT_NE(ByteNames::decode(cases[2]), ByteNames::decode(cases[3]));
    // Text typed here, never decoded, still goes out as UTF-8.
    EXPECT_EQ(sentBack(QStringLiteral("new \uFFFD 日本.txt")), QStringLiteral("new \uFFFD 日本.txt").toUtf8());
}

TEST(SFTPNamesTest, NamesAreShownSoThatTheyReadAsWhatTheyAre)
{
    const struct {
        QString name;
        QString shown;
    } cases[] = {
        {QStringLiteral("plain name.txt"), QStringLiteral("plain name.txt")},
        {QStringLiteral("café 日本 😀.txt"), QStringLiteral("café 日本 😀.txt")},
        {QStringLiteral("bad\uFFFD\uFFFDutf8.txt"), QStringLiteral("bad\uFFFD\uFFFDutf8.txt")},
        {ByteNames::decode("bad\xff\xfeutf8.txt"), QStringLiteral("bad\\xFF\\xFEutf8.txt")},
        {ByteNames::decode("\xed\xa0\x80"), QStringLiteral("\\xED\\xA0\\x80")},
        {QStringLiteral("evil\u202Etxt.exe"), QStringLiteral("evil\\u202Etxt.exe")},
        {QStringLiteral("\u2067rtl\u2069 \u202Ax\u202C \u200F\u200E\u061C"),
         QStringLiteral("\\u2067rtl\\u2069 \\u202Ax\\u202C \\u200F\\u200E\\u061C")},
        {QStringLiteral("two\nlines"), QStringLiteral("two\\nlines")},
        {QStringLiteral("tab\there\r"), QStringLiteral("tab\\there\\r")},
        {QStringLiteral("\x01start\x1b[31m\x7f"), QStringLiteral("\\x01start\\x1B[31m\\x7F")},
        {QString(QChar(0)) + QStringLiteral("nul"), QStringLiteral("\\x00nul")},
        {QStringLiteral("next\u0085line\u2028para\u2029"), QStringLiteral("next\\u0085line\\u2028para\\u2029")},
        {QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("\\uD800x")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ByteNames::display(c.name), c.shown) << c.shown.toStdString();

    // An error names its path as shown.
    const SFTPError error(SFTPStatus::noSuchFile, {}, QStringLiteral("/srv/evil\u202Etxt.exe"));
    EXPECT_TRUE(error.description().endsWith(QStringLiteral(": /srv/evil\\u202Etxt.exe")))
        << error.description().toStdString();
}

TEST(SFTPNamesTest, LocalNamesReplaceOnlyWhatIsNotText)
{
    EXPECT_EQ(ByteNames::localName(ByteNames::decode("bad\xff\xfeutf8.txt")),
              QStringLiteral("bad\uFFFD\uFFFDutf8.txt"));
    EXPECT_EQ(ByteNames::localName(QStringLiteral("two\nlines 😀 \u202E")), QStringLiteral("two\nlines 😀 \u202E"));
}

namespace {

class SFTPUndecodableNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
        write(invalid, "the one with bytes\n");
        write(replaced, "the one with U+FFFD\n");
        ASSERT_EQ(::mkdir(local("folder").constData(), 0755), 0);
        write("folder/" + invalid, "the one in the folder\n");
        client = connectLocal(root);
    }
    // Qt's own removal cannot name what is not UTF-8.
    void TearDown() override { std::filesystem::remove_all(QFile::encodeName(root).toStdString()); }
    QByteArray local(const QByteArray& name) const { return QFile::encodeName(root) + '/' + name; }
    void write(const QByteArray& name, const QByteArray& content)
    {
        const int fd = ::open(local(name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    }
    bool exists(const QByteArray& name) const
    {
        struct stat info {};
        return ::lstat(local(name).constData(), &info) == 0;
    }

    const QByteArray invalid = "bad\xff\xfeutf8.txt";
    const QByteArray replaced = "bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt";
    QTemporaryDir dir;
    QString root;
    std::shared_ptr<SFTPClient> client;
};

}  // namespace

TEST_F(SFTPUndecodableNamesTest, EachEntryIsReadRemovedAndDownloadedAsItself)
{
    std::vector<SFTPFileInfo> entries = client->list(root);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, QStringLiteral("folder"));
    const SFTPFileInfo first = entries[1].name == QStringLiteral("bad\uFFFD\uFFFDutf8.txt") ? entries[2] : entries[1];
    const SFTPFileInfo second = entries[1].name == QStringLiteral("bad\uFFFD\uFFFDutf8.txt") ? entries[1] : entries[2];
    EXPECT_EQ(second.name, QStringLiteral("bad\uFFFD\uFFFDutf8.txt"));
    EXPECT_NE(first.path, second.path);
    EXPECT_EQ(ByteNames::display(first.name), QStringLiteral("bad\\xFF\\xFEutf8.txt"));

    EXPECT_EQ(client->readFile(first.path, 1024).first, QByteArray("the one with bytes\n"));
    EXPECT_EQ(client->readFile(second.path, 1024).first, QByteArray("the one with U+FFFD\n"));

    // A folder's download makes local names of the names inside.
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    ASSERT_TRUE(client->downloadItem(entries[0].path, target.filePath(QStringLiteral("copy"))).empty());
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("copy/bad\uFFFD\uFFFDutf8.txt"))),
              QByteArray("the one in the folder\n"));

    client->removeFile(first.path);
    EXPECT_FALSE(exists(invalid));
    EXPECT_TRUE(exists(replaced));
}

TEST_F(SFTPUndecodableNamesTest, NamesThatBecomeOneLocalNameAllArriveUnderNamesOfTheirOwn)
{
    // x\xFF, x\xFE and x + U+FFFD are three names on the server and one name here:
    // downloaded as they were, each would replace the one before it.
    ASSERT_EQ(::mkdir(local("clash").constData(), 0755), 0);
    ASSERT_EQ(::mkdir(local("clash/sub").constData(), 0755), 0);
    const QByteArray names[] = {"x\xff", "x\xfe", "x\xef\xbf\xbd"};
    QSet<QByteArray> contents;
    for (const QByteArray& folder : {QByteArray("clash/"), QByteArray("clash/sub/")}) {
        for (const QByteArray& name : names) {
            const QByteArray content = folder + name.toHex() + '\n';
            write(folder + name, content);
            contents.insert(content);
        }
    }

    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    const QString copy = target.filePath(QStringLiteral("copy"));
    std::vector<SFTPLocalRename> renamed;
    ASSERT_TRUE(client->downloadItem(root + QStringLiteral("/clash"), copy, {}, {}, &renamed).empty());

    QSet<QByteArray> arrived;
    for (const QString& folder : {copy, copy + QStringLiteral("/sub")}) {
        for (const QString& name :
             {QStringLiteral("x\uFFFD"), QStringLiteral("x\uFFFD 2"), QStringLiteral("x\uFFFD 3")})
            arrived.insert(readFile(folder + QLatin1Char('/') + name));
    }
    EXPECT_EQ(arrived, contents) << "every file arrives, each under a name of its own";
    // The later two of each folder are named, with where they went.
    ASSERT_EQ(renamed.size(), 4u);
    for (const SFTPLocalRename& r : renamed) {
        EXPECT_TRUE(r.localPath.endsWith(QStringLiteral(" 2")) || r.localPath.endsWith(QStringLiteral(" 3")))
            << r.localPath.toStdString();
        EXPECT_EQ(readFile(r.localPath), ByteNames::encode(r.remotePath)
                                                 .mid(QFile::encodeName(root).size() + 1)
                                                 .chopped(ByteNames::encode(SFTPClient::name(r.remotePath)).size())
                                             + ByteNames::encode(SFTPClient::name(r.remotePath)).toHex() + '\n');
    }
}

TEST_F(SFTPUndecodableNamesTest, LocalNamesThatAreNotTextUploadUnderTheirOwnBytes)
{
    // A local folder holding "a\xFF" (not UTF-8) and "b". Read as text, "a\xFF"
    // named no file, failed the whole folder and left "b" unsent.
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    const QByteArray folder = QFile::encodeName(source.path()) + "/up";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    for (const QByteArray& name : {QByteArray("a\xff"), QByteArray("b")}) {
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, name.constData(), size_t(name.size())), name.size());
        ::close(fd);
    }
    // A folder that cannot be read here is passed over and named; the rest goes.
    const bool unreadable = ::geteuid() != 0;
    if (unreadable) {
        ASSERT_EQ(::mkdir((folder + "/closed").constData(), 0), 0);
    }

    const std::vector<SFTPLocalFileError> skipped = client->uploadItem(ByteNames::decode(folder),
                                                                       root + QStringLiteral("/up"));
    // Qt's files cannot name what is not UTF-8.
    auto contents = [&](const QByteArray& name) {
        const int fd = ::open(local(name).constData(), O_RDONLY);
        if (fd < 0)
            return QByteArray("<missing>");
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        return QByteArray(buffer, n < 0 ? 0 : qsizetype(n));
    };
    EXPECT_EQ(contents("up/a\xff"), QByteArray("a\xff"));
    EXPECT_EQ(contents("up/b"), QByteArray("b"));
    if (unreadable) {
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_TRUE(skipped.front().description().endsWith(QStringLiteral("/up/closed")))
            << skipped.front().description().toStdString();
        ::chmod((folder + "/closed").constData(), 0755);
    } else {
        EXPECT_TRUE(skipped.empty());
    }
}
