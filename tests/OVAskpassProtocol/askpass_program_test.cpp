// Runs the real orv-askpass against a listener of the test's own.

#include "OVAskpassProtocol/AskpassCodec.h"
#include "OVAskpassProtocol/UnixSocket.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Resolves the helper in the directory of the running test binary, so the test only finds it when
// both are built into the same directory.
QString helperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/orv-askpass");
}

struct Outcome {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

// Runs the helper with exactly `env` and returns its exit details and both captured streams. If it
// does not finish within 20 seconds, the wait is recorded as a test failure, but the fields are
// still read from the process and returned.
Outcome runHelper(const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(helperPath(), args);
    EXPECT_TRUE(p.waitForFinished(20000));
    return Outcome{p.exitCode(), p.exitStatus(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// Listens on a fresh socket and treats one connection with `serve`, which gets the
// request bytes and returns what to write (nothing written when absent).
class OneShotListener {
public:
    // Binds and listens before the thread starts, so the helper can connect as soon as the
    // constructor returns. The thread accepts a single connection and reads one line of at most
    // 65536 bytes into `request`. It writes a reply only when `serve` returns one, then closes the
    // connection.
    explicit OneShotListener(std::function<std::optional<QByteArray>(const QByteArray&)> serve)
    {
        path = dir.path() + QStringLiteral("/a.sock");
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un addr = UnixSocket::address(path);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        thread = std::thread([this, serve] {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                return;
            request = UnixSocket::readLine(c, 65536);
            if (const auto reply = serve(request))
                UnixSocket::writeAll(c, *reply);
            ::close(c);
        });
    }
    // The shutdown comes before the join so that an accept still waiting, when no helper ever
    // connected, returns an error and the thread exits. The listening descriptor is closed only
    // after the join, so accept never runs on a closed descriptor.
    ~OneShotListener()
    {
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
        ::close(fd);
    }

    // A short template under /tmp keeps `path` short; UnixSocket refuses socket paths longer than
    // 103 UTF-8 bytes.
    QTemporaryDir dir{QStringLiteral("/tmp/orvap-XXXXXX")};
    QString path;
    int fd = -1;
    std::thread thread;
    // The thread fills this before it replies or closes, and the helper exits only after that. By
    // the time runHelper returns, the request is therefore in place.
    QByteArray request;
};

// Starts from the real environment so the helper keeps variables such as PATH. Removing
// SSH_ASKPASS_PROMPT stops a value inherited from the caller's session from turning up as a hint.
QProcessEnvironment envFor(const QString& socket)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORV_ASKPASS_SOCKET"), socket);
    env.insert(QStringLiteral("ORV_ASKPASS_TOKEN"), QStringLiteral("tok/en"));
    env.remove(QStringLiteral("SSH_ASKPASS_PROMPT"));
    return env;
}

}  // namespace

TEST(AskpassProgram, RefusesToRunWithoutTheTwoVariables)
{
    // Each pass removes one of the two variables. The socket path need not exist, because the
    // helper must refuse before it tries to connect.
    for (const char* missing : {"ORV_ASKPASS_SOCKET", "ORV_ASKPASS_TOKEN"}) {
        QProcessEnvironment env = envFor(QStringLiteral("/nonexistent"));
        env.remove(QString::fromLatin1(missing));
        const Outcome o = runHelper({QStringLiteral("Password:")}, env);
        EXPECT_EQ(o.status, QProcess::NormalExit);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err, QByteArray("orv-askpass: must be launched by Orvalis\n"));
        EXPECT_TRUE(o.out.isEmpty());
    }
}

TEST(AskpassProgram, SendsJoinedPromptTokenAndHintAndPrintsTheAnswer)
{
    OneShotListener listener(
        [](const QByteArray&) { return AskpassCodec::encodeLine(AskpassResponse{QStringLiteral("s3cret ü")}); });
    QProcessEnvironment env = envFor(listener.path);
    env.insert(QStringLiteral("SSH_ASKPASS_PROMPT"), QStringLiteral("confirm"));
    // The two arguments reach the listener joined with one space, as "Enter passphrase:", and
    // SSH_ASKPASS_PROMPT arrives as the hint.
    const Outcome o = runHelper({QStringLiteral("Enter"), QStringLiteral("passphrase:")}, env);
    EXPECT_EQ(o.exitCode, 0) << o.err.constData();
    EXPECT_EQ(o.out, QStringLiteral("s3cret ü\n").toUtf8());
    EXPECT_TRUE(o.err.isEmpty());
    const AskpassRequest request = AskpassCodec::decodeRequest(listener.request);
    EXPECT_EQ(request, (AskpassRequest{QStringLiteral("tok/en"), QStringLiteral("Enter passphrase:"),
                                       QStringLiteral("confirm")}));
}

TEST(AskpassProgram, NoArgumentsGiveAnEmptyPromptAndNoHint)
{
    OneShotListener listener([](const QByteArray&) { return AskpassCodec::encodeLine(AskpassResponse{QString()}); });
    const Outcome o = runHelper({}, envFor(listener.path));
    EXPECT_EQ(o.exitCode, 0);
    // An empty answer still prints one line feed and exits 0, unlike a refusal.
    EXPECT_EQ(o.out, QByteArray("\n"));
    const AskpassRequest request = AskpassCodec::decodeRequest(listener.request);
    EXPECT_EQ(request.prompt, QString());
    EXPECT_EQ(request.hint, std::nullopt);
}

TEST(AskpassProgram, NoAnswerExitsOneSilently)
{
    // "{}" is the refusal form: the helper exits 1 and writes nothing to either stream.
    OneShotListener listener([](const QByteArray&) { return QByteArray("{}\n"); });
    const Outcome o = runHelper({QStringLiteral("Password:")}, envFor(listener.path));
    EXPECT_EQ(o.status, QProcess::NormalExit);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.out.isEmpty());
    EXPECT_TRUE(o.err.isEmpty());
}

TEST(AskpassProgram, FailuresAreOneLineOnStandardError)
{
    QTemporaryDir dir;
    // No listener exists at this path, so connect fails and its step name and error text appear in
    // the message.
    Outcome o = runHelper({QStringLiteral("Password:")}, envFor(dir.path() + QStringLiteral("/none.sock")));
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, QByteArray("orv-askpass: connect: No such file or directory\n"));

    // Closed without an answer: a decoding error, status 1, and no death by signal.
    OneShotListener listener([](const QByteArray&) { return std::nullopt; });
    o = runHelper({QStringLiteral("Password:")}, envFor(listener.path));
    EXPECT_EQ(o.status, QProcess::NormalExit);
    EXPECT_EQ(o.exitCode, 1);
    // The exact decoding message comes from the codec, so only the prefix and the single line are
    // checked.
    EXPECT_TRUE(o.err.startsWith("orv-askpass: ")) << o.err.constData();
    EXPECT_EQ(o.err.count('\n'), 1);
    EXPECT_TRUE(o.out.isEmpty());
}
