/*
 * Tests that PublicKeyFile::read takes only the key type and the optional comment from a public
 * key file, and returns empty fields for content that is not UTF-8, too large, missing, a
 * directory or a FIFO. Each case first writes its bytes into a temporary directory; the FIFO,
 * folder and missing file are already in place without content. Reads go through a helper that
 * runs them on a worker thread with a timeout, so a read stuck on the FIFO fails the test instead
 * of hanging the run. Type and comment are compared separately, each tagged with the case name.
 */
#include "OVStorage/PublicKeyFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads on another thread so a reader stuck on a FIFO fails the test instead of
// hanging it.
PublicKeyFields readUnblocked(const QString& path)
{
    // The lambda takes path by reference. That holds because get() below waits for the read before
    // this function returns.
    auto reading = std::async(std::launch::async, [&] { return PublicKeyFile::read(path); });
    // Ten seconds is far longer than reading a small file needs, so a timeout here means the read
    // is blocked.
    if (reading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "reading " << path.toStdString() << " blocked";
        ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));  // let the reader go
    }
    // get() waits for the read to finish. After the writer opened above is closed, a read blocked
    // on the FIFO sees end of file and returns.
    return reading.get();
}

}  // namespace

// The fields come from the first non-blank line only. A comment that is present but empty differs
// from no comment at all.
TEST(PublicKeyFile, ReadsTypeAndCommentOnlyFromARegularFileOfBoundedSize)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.pub"));
    // The FIFO is made once, before the loop, and its case writes nothing into it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.pub")));
    // A well-formed 21-byte line followed by sizeLimit spaces. The file is 21 bytes over the
    // limit, so only the size can make it fail.
    const QByteArray oversize = "ssh-ed25519 AAAA big\n" + QByteArray(PublicKeyFile::sizeLimit, ' ');

    // No comment field at all, as a nullopt comment. The blank case expects an empty string
    // instead.
    const PublicKeyFields ed25519{QStringLiteral("ssh-ed25519"), std::nullopt};
    const auto withComment = [](const char* comment) {
        return PublicKeyFields{QStringLiteral("ssh-ed25519"), QString::fromUtf8(comment)};
    };
    struct Case {
        const char* name;
        std::optional<QByteArray> content;  // no value: `name` is already there
        PublicKeyFields expected;
    };
    // The cases cover LF and CRLF endings, with only the first line used and the \r dropped.
    // Leading blank lines are skipped and runs of whitespace between fields count as one
    // separator, while spaces inside the comment stay, as in "my work  key". The latin1 byte \xf6
    // is not valid UTF-8, so that file gives empty fields.
    const Case cases[] = {
        {"lf.pub", QByteArray("ssh-ed25519 AAAA me@host\n"), withComment("me@host")},
        {"crlf.pub", QByteArray("ssh-ed25519 AAAA me@host\r\nsecond line\r\n"), withComment("me@host")},
        {"bare.pub", QByteArray("ssh-ed25519 AAAA\r\n"), ed25519},
        {"blank.pub", QByteArray("ssh-ed25519 AAAA  \t\n"), withComment("")},
        {"spaces.pub", QByteArray("\r\n\nssh-ed25519  AAAA   my work  key \r\n"), withComment("my work  key")},
        {"empty.pub", QByteArray(), {}},
        {"missing.pub", std::nullopt, {}},
        {"fifo.pub", std::nullopt, {}},
        {"folder.pub", std::nullopt, {}},
        {"oversize.pub", oversize, {}},
        {"latin1.pub", QByteArray("ssh-ed25519 AAAA J\xf6rg\n"), {}},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        // Cases without content rely on what the directory already holds: nothing for missing.pub,
        // the FIFO or the folder.
        if (c.content) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // write returns the number of bytes written, so a short write stops the test before
            // reading.
            ASSERT_EQ(file.write(*c.content), c.content->size());
        }
        const PublicKeyFields fields = readUnblocked(path);
        EXPECT_EQ(fields.type, c.expected.type) << c.name;
        EXPECT_EQ(fields.comment, c.expected.comment) << c.name;
    }
}
