/*
 * Checks the line format and socket helpers that the askpass helper program and its listener
 * share. The codec tests encode a request or response to exactly one line and decode it back. A
 * table fixes which response lines decode and which throw AskpassCodecError. The UnixSocket tests
 * cover the path length limit, the operation and errno that a failed call carries, where readLine
 * stops, and that writeAll completes partial writes and turns a closed peer into a SocketError
 * instead of a signal. The stream tests use socketpair, so they need no path on disk.
 */
#include "OVAskpassProtocol/AskpassCodec.h"
#include "OVAskpassProtocol/UnixSocket.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The bytes stop at the first NUL, so the table's "" becomes an empty array and reaches
// decodeResponse as such.
QByteArray line(const char* text)
{
    return QByteArray(text);
}

}  // namespace

TEST(AskpassCodec, RequestEncodesCompactWithEscapedSolidusAndOptionalHint)
{
    const AskpassRequest request{QStringLiteral("ab/cd+"), QStringLiteral("Enter passphrase for key '/home/я/id':"),
                                 std::nullopt};
    const QByteArray encoded = AskpassCodec::encodeLine(request);
    EXPECT_TRUE(encoded.endsWith('\n'));
    EXPECT_EQ(encoded.count('\n'), 1);
    // A null hint leaves the key out of the output entirely instead of writing null.
    EXPECT_FALSE(encoded.contains("hint"));
    // Every "/" in both the token and the prompt is written as "\/".
    EXPECT_TRUE(encoded.contains("ab\\/cd+"));
    EXPECT_TRUE(encoded.contains("'\\/home\\/"));
    EXPECT_TRUE(encoded.contains(QStringLiteral("я").toUtf8()));  // UTF-8, not \u escapes
    // No colon followed by a space means the JSON is written without pretty-printing spaces.
    EXPECT_FALSE(encoded.contains("\": ")) << "compact output";
    EXPECT_EQ(AskpassCodec::decodeRequest(encoded), request);

    AskpassRequest withHint = request;
    withHint.hint = QStringLiteral("confirm");
    EXPECT_EQ(AskpassCodec::decodeRequest(AskpassCodec::encodeLine(withHint)), withHint);
}

TEST(AskpassCodec, ResponseRefusalIsAnEmptyObject)
{
    EXPECT_EQ(AskpassCodec::encodeLine(AskpassResponse{}), QByteArray("{}\n"));
    // The embedded line feed must come out as an escape, otherwise the response would span two
    // lines and a line reader would cut it.
    const AskpassResponse answer{QStringLiteral("line1\nline2")};
    const QByteArray encoded = AskpassCodec::encodeLine(answer);
    EXPECT_EQ(encoded.count('\n'), 1) << "a line feed inside a text is escaped";
    EXPECT_EQ(AskpassCodec::decodeResponse(encoded), answer);
}

TEST(AskpassCodec, DecodingTable)
{
    struct Case {
        const char* bytes;
        bool ok;
        std::optional<QString> answer;
    };
    // Decoding reads only up to the first line feed and ignores trailing bytes. A missing final
    // line feed and unknown keys are accepted, and null reads as no answer. A number answer, empty
    // input, a bare line feed, non-JSON and a non-object all throw.
    const Case responses[] = {
        {"{}\n", true, std::nullopt},
        {"{\"answer\":null}\n", true, std::nullopt},
        {"{\"answer\":\"pw\",\"extra\":1}\n", true, QStringLiteral("pw")},
        {"{\"answer\":\"pw\"}\ngarbage that follows", true, QStringLiteral("pw")},
        {"{\"answer\":\"no line feed\"}", true, QStringLiteral("no line feed")},
        {"{\"answer\":5}\n", false, std::nullopt},
        {"", false, std::nullopt},
        {"\n", false, std::nullopt},
        {"not json\n", false, std::nullopt},
        {"[1]\n", false, std::nullopt},
    };
    for (const Case& c : responses) {
        SCOPED_TRACE(c.bytes);
        if (c.ok) {
            EXPECT_EQ(AskpassCodec::decodeResponse(line(c.bytes)).answer, c.answer);
        } else {
            EXPECT_THROW(AskpassCodec::decodeResponse(line(c.bytes)), AskpassCodecError);
        }
    }

    // For requests, a null hint reads as absent. A token that is missing, null or not a string
    // throws, and so does a request with only a token.
    EXPECT_EQ(AskpassCodec::decodeRequest("{\"prompt\":\"p\",\"token\":\"t\",\"hint\":null}\n").hint, std::nullopt);
    EXPECT_THROW(AskpassCodec::decodeRequest("{\"token\":\"t\"}\n"), AskpassCodecError);
    EXPECT_THROW(AskpassCodec::decodeRequest("{\"token\":null,\"prompt\":\"p\"}\n"), AskpassCodecError);
    EXPECT_THROW(AskpassCodec::decodeRequest("{\"token\":1,\"prompt\":\"p\"}\n"), AskpassCodecError);
}

// The limit is counted in UTF-8 bytes: "/" plus 102 ASCII letters is 103 and passes. One more byte
// fails with operation "path too long" and ENAMETOOLONG. The description joins the operation and
// the system error text. "/" plus 52 copies of a two-byte character gives 105 bytes, so that path
// is refused though it has only 53 characters.
TEST(UnixSocket, PathLengthLimitIs103Bytes)
{
    const QString ok = QStringLiteral("/") + QString(102, QLatin1Char('a'));
    ASSERT_EQ(ok.toUtf8().size(), 103);
    EXPECT_NO_THROW(UnixSocket::address(ok));
    try {
        UnixSocket::connect(ok + QLatin1Char('a'));
        FAIL() << "104 bytes must fail";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.operation(), QStringLiteral("path too long"));
        EXPECT_EQ(e.code(), ENAMETOOLONG);
        EXPECT_EQ(e.description(), QStringLiteral("path too long: File name too long"));
    }
    // Multi-byte characters count in UTF-8 bytes.
    EXPECT_THROW(UnixSocket::address(QStringLiteral("/") + QString(52, QChar(0x0436))), SocketError);
}

TEST(UnixSocket, ConnectToMissingPathNamesTheStep)
{
    QTemporaryDir dir;
    try {
        // A missing socket file surfaces as ENOENT, with "connect" named as the failing step in
        // the description.
        UnixSocket::connect(dir.path() + QStringLiteral("/none.sock"));
        FAIL();
    } catch (const SocketError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_EQ(e.description(), QStringLiteral("connect: No such file or directory"));
    }
}

TEST(UnixSocket, ReadLineStopsAtLineFeedEndOfStreamOrLimit)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);

    // A peer that sends 70,000 bytes without a line feed and stays connected.
    std::thread writer([fd = fds[1]] { UnixSocket::writeAll(fd, QByteArray(70000, 'x')); });
    // With no line feed and the peer still open, readLine returns once it holds at least the
    // limit. It reads in chunks, so the result may overshoot; the test accepts any size from 65536
    // up to 69631.
    const QByteArray big = UnixSocket::readLine(fds[0], 65536);
    EXPECT_GE(big.size(), 65536);
    EXPECT_LE(big.size(), 69631);
    writer.join();
    // Drain the rest, then a line with trailing bytes in the same chunk.
    QByteArray rest(70000 - big.size(), Qt::Uninitialized);
    // MSG_WAITALL blocks until every remaining byte of the 70000 has arrived. The next readLine
    // therefore starts on an empty stream.
    ASSERT_EQ(::recv(fds[0], rest.data(), rest.size(), MSG_WAITALL), rest.size());

    UnixSocket::writeAll(fds[1], "{\"a\":1}\nmore");
    // Bytes after the line feed that arrive in the same read are returned along with the line, not
    // held back.
    EXPECT_EQ(UnixSocket::readLine(fds[0], 65536), QByteArray("{\"a\":1}\nmore"));

    ::close(fds[1]);
    // Once the peer has closed and nothing is left, readLine returns an empty array instead of
    // throwing.
    EXPECT_EQ(UnixSocket::readLine(fds[0], 65536), QByteArray()) << "a closed peer gives an empty result";
    ::close(fds[0]);
}

TEST(UnixSocket, WriteAllDeliversEverythingThroughPartialWritesAndNeverRaisesSigpipe)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // A 4096-byte send buffer, far below the 1 MiB written, makes the kernel accept each write in
    // pieces, so writeAll has to loop over partial writes.
    int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    QByteArray data(1 << 20, Qt::Uninitialized);
    // The value i*7, wrapped to a char, repeats only every 256 bytes and changes at every byte, so
    // a dropped or reordered chunk makes the comparison fail.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    QByteArray received;
    // The reader must drain at the same time. Otherwise writeAll would block once the small buffer
    // fills. It stops at end of stream, which the SHUT_WR after writeAll produces.
    std::thread reader([&] {
        char buffer[1000];
        ssize_t n;
        while ((n = ::read(fds[1], buffer, sizeof buffer)) > 0)
            received.append(buffer, n);
    });
    UnixSocket::writeAll(fds[0], data);
    ::shutdown(fds[0], SHUT_WR);
    reader.join();
    EXPECT_EQ(received, data);

    // The peer is gone: the write fails with EPIPE instead of killing the
    // process, with SIGPIPE at its default action (which would end this test).
    ::close(fds[1]);
    // The default action kills the process, so this test only reaches the catch if writeAll keeps
    // SIGPIPE from being raised. The previous handler is restored afterwards.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    try {
        UnixSocket::writeAll(fds[0], "x");
        ADD_FAILURE() << "a write to a closed peer succeeded";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.operation(), QStringLiteral("write"));
        EXPECT_EQ(e.code(), EPIPE);
    }
    std::signal(SIGPIPE, previous);
    ::close(fds[0]);
}
